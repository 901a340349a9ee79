#include "platform/http.hpp"
#include "support/closed_port.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "support/env_guard.hpp"

namespace quenvar::platform {
namespace {

using namespace std::chrono_literals;

// A plain HTTP server on 127.0.0.1 for the transport tests; routes are added
// before start().
class LocalServer {
 public:
  // Connections that are kept alive but idle are closed by the server after one second.
  LocalServer() { server_.set_keep_alive_timeout(1); }
  // stop() must come before join(), because listen_after_bind only returns once the server is
  // stopped.
  ~LocalServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  httplib::Server& http() { return server_; }
  void start() {
    // bind_to_any_port picks a free port and returns it, or -1 on failure; ASSERT_GT in a void
    // function returns only from start() itself.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // The loop waits until the server is running, so that a request sent right after start()
    // cannot race the listener.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

using quenvar::testing::closed_port;

TEST(HttpClient, SendsUserAgentHeadersAndBodyAndReadsTheAnswer) {
  LocalServer server;
  std::mutex mutex;
  httplib::Request seen;
  // The handler runs on the server thread, so the request is copied under the mutex and read later
  // under the same lock.
  server.http().Post("/eco", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      seen = req;
    }
    res.status = 201;
    res.set_header("X-Prueba", "sí");
    res.set_content("{\"ok\":true}", "application/json");
  });
  server.start();

  HttpClient client;
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/eco");
  request.headers = {{"Authorization", "token abc"}, {"Content-Type", "application/json"}};
  request.body = std::string(5000, 'x');  // large enough that libcurl would otherwise wait for "100 Continue"
  const auto answer = client.send(request);
  ASSERT_TRUE(answer) << answer.error().detail;
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, "{\"ok\":true}");
  // Header lookup ignores letter case: "x-PRUEBA" finds the "X-Prueba" header the server set.
  EXPECT_EQ(answer->header("x-PRUEBA"), "sí");
  EXPECT_EQ(answer->header("content-type"), "application/json");

  std::lock_guard lock(mutex);
  EXPECT_EQ(default_user_agent(), "Quenvar/1.0.12");
  EXPECT_EQ(seen.get_header_value("User-Agent"), "Quenvar/1.0.12");
  EXPECT_EQ(seen.get_header_value("Authorization"), "token abc");
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
  // Even with a 5000-byte body, no Expect header may be sent.
  EXPECT_FALSE(seen.has_header("Expect"));
  EXPECT_EQ(seen.body.size(), 5000u);
}

TEST(HttpClient, PostWithoutContentTypeSendsNone) {
  LocalServer server;
  std::atomic<bool> had_type{true};
  server.http().Post("/x", [&](const httplib::Request& req, httplib::Response& res) {
    had_type = req.has_header("Content-Type");
    res.status = 204;
  });
  server.start();
  HttpClient client;
  // The aggregate fields are, in order, method, URL, headers and optional body; here the body is
  // sent with no headers at all.
  const auto answer = client.send(HttpRequest{"POST", server.url("/x"), {}, std::string("a=b")});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 204);
  EXPECT_FALSE(had_type);
}

TEST(HttpClient, EmptyUserAgentSendsNoHeader) {
  LocalServer server;
  // had_agent starts as true, so the test also fails if the handler never ran.
  std::atomic<bool> had_agent{true};
  server.http().Get("/x", [&](const httplib::Request& req, httplib::Response& res) {
    had_agent = req.has_header("User-Agent");
    res.set_content("ok", "text/plain");
  });
  server.start();
  // An empty user agent leaves out the header entirely, rather than sending it with an empty
  // value.
  HttpClient client(HttpOptions{.user_agent = "", .timeout = 5s});
  ASSERT_TRUE(client.send(HttpRequest{"GET", server.url("/x"), {}, std::nullopt}));
  EXPECT_FALSE(had_agent);
}

TEST(HttpClient, WholeRequestTimeOutIsATimeout) {
  // The server answers only once the client has given up (or after 20 s), so
  // the client cannot have waited for the answer, however slow the machine.
  std::atomic<bool> given_up{false};
  LocalServer server;
  server.http().Get("/lento", [&](const httplib::Request&, httplib::Response& res) {
    for (const auto end = std::chrono::steady_clock::now() + 20s; !given_up && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(10ms);
    }
    res.set_content("tarde", "text/plain");
  });
  server.start();
  HttpClient client(HttpOptions{.timeout = 150ms});
  const auto start = std::chrono::steady_clock::now();
  const auto answer = client.send(HttpRequest{"GET", server.url("/lento"), {}, std::nullopt});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Set only after send returns, which releases the handler; otherwise the destructor's stop and
  // join would wait out the full 20 s.
  given_up = true;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, HttpErrorKind::Timeout);
  // 10 s is far below the handler's 20 s, so the failure must come from the client giving up and
  // not from the server answering late.
  EXPECT_LT(elapsed, 10s);
}

TEST(HttpClient, ClosedPortAndTlsToAPlainServerAreConnectFailures) {
  LocalServer plain;
  plain.http().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  plain.start();
  HttpClient client(HttpOptions{.timeout = 3s});
  // closed_port gives a port nothing listens on; the https URL attempts a TLS handshake with the
  // plain server. Both must be classed as Connect.
  const std::vector<std::string> urls = {
      "http://127.0.0.1:" + std::to_string(closed_port()) + "/x",
      "https://127.0.0.1:" + std::to_string(plain.port()) + "/x",  // TLS handshake against plain HTTP
  };
  for (const auto& url : urls) {
    const auto answer = client.send(HttpRequest{"GET", url, {}, std::nullopt});
    ASSERT_FALSE(answer) << url;
    EXPECT_EQ(answer.error().kind, HttpErrorKind::Connect) << url << ": " << answer.error().detail;
  }
}

TEST(HttpClient, BodyBeyondTheCapFails) {
  LocalServer server;
  server.http().Get("/grande", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(10000, 'a'), "text/plain");
  });
  server.http().Get("/troceado", [](const httplib::Request&, httplib::Response& res) {
    // No Content-Length: the cap must hold while reading, not only up front.
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      // The provider stops at offset 20000, after 20 chunks of 1000 bytes, and sends no
      // Content-Length.
      if (offset >= 20000) {
        sink.done();
        return true;
      }
      const std::string chunk(1000, 'b');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  server.start();
  // With a cap of 4096, both the 10000-byte body and the 20000-byte chunked body are over it and
  // must fail with kind Other and that exact message.
  HttpClient client(HttpOptions{.timeout = 5s, .max_body_bytes = 4096});
  for (const char* path : {"/grande", "/troceado"}) {
    const auto answer = client.send(HttpRequest{"GET", server.url(path), {}, std::nullopt});
    ASSERT_FALSE(answer) << path;
    EXPECT_EQ(answer.error().kind, HttpErrorKind::Other);
    EXPECT_EQ(answer.error().detail, "la respuesta del servidor es demasiado grande");
  }
  // A cap of exactly 20000 admits the 20000-byte chunked body, so a body equal to the cap is
  // accepted.
  HttpClient roomy(HttpOptions{.timeout = 5s, .max_body_bytes = 20000});
  const auto fits = roomy.send(HttpRequest{"GET", server.url("/troceado"), {}, std::nullopt});
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->body.size(), 20000u);
  // A request that asks for only the start of the body gets it, whatever the
  // body's announced or actual size.
  for (const char* path : {"/grande", "/troceado"}) {
    // send_reading_at_most(…, 1500) returns the first 1500 bytes with status 200 instead of
    // failing, even though both bodies are over the client's cap.
    const auto cut = client.send_reading_at_most(HttpRequest{"GET", server.url(path), {}, std::nullopt}, 1500);
    ASSERT_TRUE(cut) << path << ": " << cut.error().detail;
    EXPECT_EQ(cut->status, 200);
    EXPECT_EQ(cut->body, std::string(1500, path == std::string("/grande") ? 'a' : 'b'));
  }
}

TEST(HttpClient, UsableFromManyThreadsAtOnce) {
  LocalServer server;
  server.http().Get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("n=" + req.matches[1].str(), "text/plain");
  });
  server.start();
  // One client, from make_http_client, is shared by 8 threads sending 25 requests each, 200 in
  // all.
  const auto client = make_http_client(HttpOptions{.timeout = 10s});
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // n = t * 100 + i is unique per request (thread 3, request 7 gives 307), so an answer
        // delivered to the wrong request would not match its body.
        const int n = t * 100 + i;
        const auto answer = client->send(HttpRequest{"GET", server.url("/n/" + std::to_string(n)), {}, std::nullopt});
        if (answer && answer->status == 200 && answer->body == "n=" + std::to_string(n)) ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 200);
}

TEST(HttpClient, ProxyComesFromTheEnvironment) {
  LocalServer proxy;
  std::mutex mutex;
  std::string target;
  // The ".*" route answers any target, so the proxy replies whatever URL it is asked for.
  proxy.http().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    target = req.target;
    res.set_content("desde el proxy", "text/plain");
  });
  proxy.start();
  testing::EnvGuard env;
  env.set("http_proxy", proxy.url(""));
  env.set("no_proxy", std::nullopt);
  env.set("NO_PROXY", std::nullopt);
  HttpClient client(HttpOptions{.timeout = 5s});
  // A host under .invalid cannot resolve, so a successful answer can only have come through the
  // proxy.
  const auto answer = client.send(HttpRequest{"GET", "http://servidor-inexistente.invalid/ruta", {}, std::nullopt});
  ASSERT_TRUE(answer) << answer.error().detail;
  EXPECT_EQ(answer->body, "desde el proxy");
  std::lock_guard lock(mutex);
  // The proxy receives the absolute URL as its request target.
  EXPECT_EQ(target, "http://servidor-inexistente.invalid/ruta");
}

TEST(HttpText, DecodesTheDeclaredCharsetAndReplacesBadBytes) {
  struct Case {
    std::string body;
    std::string content_type;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"ca\xF1\x61", "text/plain; charset=ISO-8859-1", "caña"},
      {"ca\xF1\x61", "text/plain; charset=\"latin1\"", "caña"},
      {"caña", "text/plain", "caña"},
      {"ca\xF1\x61", "text/plain", "ca\xEF\xBF\xBD" "a"},                          // not UTF-8, none declared
      {"ca\xF1\x61", "text/plain; charset=no-existe", "ca\xEF\xBF\xBD" "a"},       // unknown charset: UTF-8
      {"\xED\xA0\x80x", "text/plain; charset=utf-8", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},  // surrogate
      {"\xC0\xAF", "application/json", "\xEF\xBF\xBD\xEF\xBF\xBD"},                // overlong "/"
      {"\x82\xA0", "text/plain; charset=Shift_JIS", "あ"},
      {"a\xE3\x81", "text/plain;charset=UTF-8", "a\xEF\xBF\xBD\xEF\xBF\xBD"},      // cut sequence at the end
  };
  for (const auto& c : cases) {
    HttpResponse response;
    // Only the lower-case content-type header is given; text() picks the charset from it, falls
    // back to UTF-8 when it is missing or unknown, and replaces invalid bytes.
    response.headers = {{"content-type", c.content_type}};
    response.body = c.body;
    EXPECT_EQ(response.text(), c.text) << c.content_type;
  }
}

TEST(HttpText, CharsetParameterAndCodePointPrefix) {
  // The parameter name is matched without regard to case, quotes around the value are stripped,
  // other parameters are skipped, and an empty string is returned when there is no charset.
  EXPECT_EQ(charset_of("text/plain; charset=utf-8"), "utf-8");
  EXPECT_EQ(charset_of("text/plain;format=flowed; Charset=\"ISO-8859-15\""), "ISO-8859-15");
  EXPECT_EQ(charset_of("application/json"), "");
  // utf8_prefix counts code points, not bytes: a prefix of 3 gives "ñan", which is 4 bytes; a
  // count beyond the text's length gives the whole text, and 0 gives "".
  EXPECT_EQ(utf8_prefix("ñandú", 3), "ñan");
  EXPECT_EQ(utf8_prefix("ab", 300), "ab");
  EXPECT_EQ(utf8_prefix("€€€", 0), "");
}

TEST(HttpStatus, ReasonPhrases) {
  EXPECT_EQ(status_with_reason(401), "401 Unauthorized");
  EXPECT_EQ(status_with_reason(500), "500 Internal Server Error");
  EXPECT_EQ(status_with_reason(422), "422 Unprocessable Entity");
  // A code with no known reason phrase gets a placeholder after the number instead of an error.
  EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace quenvar::platform
