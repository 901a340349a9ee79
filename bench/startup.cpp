// Prints how fast the windowed program starts and how much memory it holds
// with a list of 50 projects: from the process's start to the first command
// its page has answered (the page marks that moment in its performance
// timeline), from the process's start to the painted list, and the resident
// memory once the list is painted, of the program alone and with the web
// view's own processes.
//
// The program is the built quenvar-app beside this bench, started and
// watched through WebKitWebDriver, signed in to the fake Gitea on 127.0.0.1
// with its token in the session's Secret Service and its projects added with
// the program's own `add_project` command. It needs a display, a session bus
// and an unlocked keyring, as the end-to-end tests have:
//   tests/app/run_with_display.sh tests/e2e/in_keyring.sh build/bench_startup [runs] [projects]

#include <fmt/format.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/app.hpp"
#include "commands/dispatcher.hpp"
#include "gitea/session.hpp"
#include "platform/credentials.hpp"
#include "store/config.hpp"
#include "store/database.hpp"
#include "support/env_guard.hpp"
#include "support/fake_gitea.hpp"
#include "support/fake_gitea_rest.hpp"
#include "support/fake_gitea_rest_extra.hpp"
#include "command_world.hpp"
#include "timing.hpp"

extern char** environ;

using namespace quenvar;
namespace fs = std::filesystem;
using nlohmann::json;
using bench::call;
using bench::must;
using bench::SilentHost;
using bench::seed_repository;

namespace {

constexpr const char* kToken = "token-de-ana";

// The account signed in and the projects added, as the program keeps them:
// the database of the user data folder and the token in the Secret Service.
void prepare_account(testing::FakeGitea& gitea, testing::FakeGiteaRestExtra& extra, int project_count,
                     const fs::path& scratch) {
  auto db_path = store::database_path();
  must(db_path.has_value(), "database path");
  store::Config config;
  config.server = store::Server{gitea.base_url(), "ana", "Ana Ruiz", "ana@example.org"};
  must(store::save_config(*db_path, config).has_value(), "save config");
  auto credentials = platform::system_credential_store();
  auto saved = gitea::save_token_in_credential_store(credentials, gitea.base_url(), "ana", kToken);
  must(saved.has_value(), saved ? "" : "Secret Service: " + saved.error());

  auto context = std::make_shared<commands::AppContext>();
  context->state = std::make_shared<commands::AppState>(*db_path, platform::make_http_client(),
                                                        store::load_config(*db_path));
  context->host = std::make_shared<SilentHost>();
  context->credentials = credentials;
  context->runtime = std::make_shared<commands::Runtime>(4, 4);
  const commands::App app(context);
  for (int i = 0; i < project_count; ++i) {
    const std::string name = fmt::format("proyecto-{:02}", i);
    extra.track_repo("ana", name);
    seed_repository(gitea, name, scratch / "semillas", 10, kToken);
    auto added = call(app, "add_project",
                      {{"fullName", "ana/" + name}, {"owner", "ana"}, {"repo", name},
                       {"cloneUrl", gitea.clone_url("ana", name)}, {"parent", (scratch / "proyectos").string()},
                       {"reuse", false}});
    must(added.has_value(), added ? "" : added.error());
  }
  context->runtime->stop();
}

// --- processes -------------------------------------------------------------

std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name is in parentheses and may hold spaces: fields start after the last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(text.substr(close + 2));
  std::vector<std::string> fields{std::to_string(pid), "name"};
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const auto fields = stat_fields(pid);
    if (fields.size() > 3 && std::stoi(fields[3]) == parent) found.push_back(pid);
  }
  return found;
}

std::string exe_name(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink(fmt::format("/proc/{}/exe", pid), ec).filename().string();
}

// A field of /proc/<pid>/<file> given in kB ("VmRSS:", "Pss:"), in MiB.
double kib_field_mib(pid_t pid, const char* file, std::string_view field) {
  std::ifstream in(fmt::format("/proc/{}/{}", pid, file));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field)) return std::stod(line.substr(field.size())) / 1024.0;
  }
  return 0;
}

double resident_mib(pid_t pid) { return kib_field_mib(pid, "status", "VmRSS:"); }

// The process's share of what it has resident: pages shared with the web
// view's processes (the WebKit and GTK libraries above all) count once across
// them, where adding up each process's resident size counts them again in each.
double proportional_mib(pid_t pid) { return kib_field_mib(pid, "smaps_rollup", "Pss:"); }

// When the process started, in milliseconds of the wall clock.
double started_at_ms(pid_t pid) {
  const auto fields = stat_fields(pid);
  must(fields.size() > 21, "no start time");
  const double since_boot_s = std::stod(fields[21]) / static_cast<double>(sysconf(_SC_CLK_TCK));
  timespec boot{}, real{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  clock_gettime(CLOCK_REALTIME, &real);
  const double boot_s = static_cast<double>(boot.tv_sec) + static_cast<double>(boot.tv_nsec) / 1e9;
  const double real_s = static_cast<double>(real.tv_sec) + static_cast<double>(real.tv_nsec) / 1e9;
  return (real_s - boot_s + since_boot_s) * 1000.0;
}

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// --- WebDriver ---------------------------------------------------------------

// A port of 127.0.0.1 free a moment ago, for the driver to listen on.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  must(fd >= 0, "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  ::close(fd);
  must(ok, "no free port");
  return ntohs(addr.sin_port);
}

class WebDriver {
 public:
  explicit WebDriver(int port) : http_("127.0.0.1", port) { http_.set_read_timeout(120); }

  json call(const std::string& method, const std::string& route, const json& body = json::object()) {
    auto res = method == "GET" ? http_.Get(route) : method == "DELETE" ? http_.Delete(route)
                                                                        : http_.Post(route, body.dump(), "application/json");
    must(static_cast<bool>(res), method + " " + route + ": no answer");
    auto answer = json::parse(res->body, nullptr, false);
    must(res->status == 200 && !answer.is_discarded(), method + " " + route + ": " + res->body);
    return answer["value"];
  }
  json run(const std::string& session, const std::string& script) {
    return call("POST", "/session/" + session + "/execute/sync", {{"script", script}, {"args", json::array()}});
  }

 private:
  httplib::Client http_;
};

struct Start {
  double page_start_ms;  // until the page's document began to load
  double first_answer_ms;
  double list_painted_ms;
  double app_mib;
  double total_mib;
  double total_pss_mib;
};

Start measure_one(WebDriver& wd, pid_t driver_pid, const std::string& program, int project_count) {
  const json created = wd.call(
      "POST", "/session",
      {{"capabilities",
        {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", program}, {"args", {"--automation"}}}}}}}}});
  const std::string session = created["sessionId"];
  pid_t app = 0;
  for (pid_t child : children_of(driver_pid)) {
    if (exe_name(child) == fs::path(program).filename().string()) app = child;
  }
  must(app != 0, "the program's process was not found");
  const double started = started_at_ms(app);

  // The list is painted when every project has its card.
  const std::string count_cards = "return document.querySelectorAll('article.card').length;";
  double painted = 0;
  for (const auto give_up = bench::Clock::now() + std::chrono::seconds(60);;) {
    if (wd.run(session, count_cards).get<int>() >= project_count) {
      painted = now_ms();
      break;
    }
    must(bench::Clock::now() < give_up, "the project list was not painted");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const json mark = wd.run(
      session,
      "const m = performance.getEntriesByName('quenvar-primera-respuesta')[0];"
      "return m ? [performance.timeOrigin, m.startTime] : null;");
  must(mark.is_array(), "the page did not mark its first answer");
  const double page_start = mark[0].get<double>();

  Start s{page_start - started, page_start + mark[1].get<double>() - started, painted - started, resident_mib(app),
          resident_mib(app), proportional_mib(app)};
  for (pid_t helper : children_of(app)) {
    s.total_mib += resident_mib(helper);
    s.total_pss_mib += proportional_mib(helper);
  }

  try {
    wd.run(session, "window.quenvar.invoke('quit_app'); return null;");
  } catch (const std::exception&) {
    // the program ended before the driver had the script's answer
  }
  for (const auto give_up = bench::Clock::now() + std::chrono::seconds(20); kill(app, 0) == 0;) {
    if (bench::Clock::now() > give_up) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  try {
    wd.call("DELETE", "/session/" + session);
  } catch (const std::exception&) {
    // the window went with the program
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) try {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int project_count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    fmt::print(stderr,
               "bench_startup needs a display, a session bus and a keyring:\n"
               "  tests/app/run_with_display.sh tests/e2e/in_keyring.sh {} [runs] [projects]\n",
               argv[0]);
    return 2;
  }
  const std::string program = (fs::read_symlink("/proc/self/exe").parent_path() / "quenvar-app").string();
  must(fs::exists(program), "not built: " + program);

  testing::IsolatedHome home;
  testing::TempDir scratch;
  testing::FakeGitea gitea;
  testing::FakeGiteaRest rest(gitea);
  testing::FakeGiteaRestExtra extra(gitea, rest);
  gitea.add_user("ana", kToken, "Ana Ruiz", "ana@example.org");
  testing::EnvGuard env;
  env.set("QUENVAR_SERVER_URL", gitea.base_url());
  env.set("QUENVAR_CONSOLE_URL", "http://127.0.0.1:9");
  // The window drawn as people get it: this benchmark takes no screenshot.
  env.set("QUENVAR_AUTOMATION_WITHOUT_SCREENSHOTS", "1");
  prepare_account(gitea, extra, project_count, scratch.path());

  const int port = free_port();
  const std::string port_arg = fmt::format("--port={}", port);
  char* driver_argv[] = {const_cast<char*>("WebKitWebDriver"), const_cast<char*>(port_arg.c_str()), nullptr};
  pid_t driver_pid = 0;
  must(posix_spawnp(&driver_pid, "WebKitWebDriver", nullptr, nullptr, driver_argv, environ) == 0,
       "WebKitWebDriver could not start");
  WebDriver wd(port);
  for (const auto give_up = bench::Clock::now() + std::chrono::seconds(20);;) {
    try {
      if (wd.call("GET", "/status").value("ready", false)) break;
    } catch (const std::exception&) {
    }
    must(bench::Clock::now() < give_up, "WebKitWebDriver not ready");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  std::vector<double> page, first, painted, app_mib, total_mib, total_pss_mib;
  for (int run = 0; run < runs; ++run) {
    const Start s = measure_one(wd, driver_pid, program, project_count);
    page.push_back(s.page_start_ms);
    first.push_back(s.first_answer_ms);
    painted.push_back(s.list_painted_ms);
    app_mib.push_back(s.app_mib);
    total_mib.push_back(s.total_mib);
    total_pss_mib.push_back(s.total_pss_mib);
  }
  kill(driver_pid, SIGTERM);
  waitpid(driver_pid, nullptr, 0);

  fmt::print("proyectos: {}  arranques: {}\n", project_count, runs);
  fmt::print("del arranque a la primera respuesta a la página (mediana): {:.0f} ms  (objetivo < 1000 ms)\n",
             bench::median(first));
  fmt::print("  de ello, hasta que la página empieza a cargarse (mediana): {:.0f} ms\n", bench::median(page));
  fmt::print("del arranque a la lista pintada (mediana): {:.0f} ms\n", bench::median(painted));
  fmt::print("memoria residente con la lista pintada (mediana): programa {:.0f} MB, con los procesos de la vista web "
             "{:.0f} MB  (objetivo < 200 MB)\n",
             bench::median(app_mib), bench::median(total_mib));
  fmt::print("  contando una sola vez lo compartido entre esos procesos (PSS, mediana): {:.0f} MB\n",
             bench::median(total_pss_mib));
  return 0;
} catch (const std::exception& e) {
  fmt::print(stderr, "bench_startup: {}\n", e.what());
  return 1;
}
