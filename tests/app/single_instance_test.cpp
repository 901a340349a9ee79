// The guard that keeps the windowed program to one instance per user when the
// session bus cannot: the first claim runs, a later one hands over and the
// running one hears "show" only from its own user.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/single_instance.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"

namespace quenvar::testing {
namespace {

namespace fs = std::filesystem;
using platform::HandedOver;
using platform::PrimaryInstance;

fs::path private_folder(const TempDir& dir) {
  const fs::path folder = dir / "quenvar";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  return folder;
}

bool is_primary(const platform::InstanceClaim& claim) {
  return std::holds_alternative<std::unique_ptr<PrimaryInstance>>(claim);
}

using namespace std::chrono_literals;
using Claimed = std::expected<platform::InstanceClaim, std::string>;

// A later start, made on a thread of its own while the running instance's
// main loop serves requests here, as it does from its watch.
struct Served {
  Claimed claim;
  std::size_t shown = 0;
};
Served claim_while_serving(const fs::path& folder, PrimaryInstance& running,
                           std::chrono::milliseconds patience = platform::kInstancePatience,
                           platform::LaterStartAnswer answer = platform::LaterStartAnswer::shown) {
  auto later = std::async(std::launch::async, [&] { return platform::claim_instance(folder, patience); });
  std::size_t shown = 0;
  while (later.wait_for(1ms) != std::future_status::ready) shown += running.serve_requests(answer);
  return Served{later.get(), shown};
}

// Runs `claim` on a thread of its own and gives its result, or nullopt when it
// has not returned within `limit` (the thread is then left behind, blocked).
std::optional<Claimed> returned(std::function<Claimed()> claim, std::chrono::milliseconds limit) {
  auto promise = std::make_shared<std::promise<Claimed>>();
  auto result = promise->get_future();
  std::thread([promise, claim = std::move(claim)] { promise->set_value(claim()); }).detach();
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

// The running instance's main loop, back after a freeze: serves until nothing
// is left to serve (no peer to take, nothing to read) and answers how many
// requests it answered, that is whether it would show the window.
std::size_t serve_all_that_waits(PrimaryInstance& running) {
  std::size_t answered = 0;
  // Each round takes or reads at least one peer; far fewer are ever queued.
  for (int round = 0; round < 1000; ++round) {
    pollfd watch{running.watch_fd(), POLLIN, 0};
    if (::poll(&watch, 1, 0) <= 0) return answered;
    answered += running.serve_requests();
  }
  ADD_FAILURE() << "the running instance never ran out of work";
  return answered;
}

// A peer that connects to the running instance and sends only when told.
class RawPeer {
 public:
  explicit RawPeer(const fs::path& folder) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const std::string path = (folder / platform::kInstanceSocketName).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~RawPeer() { close(); }
  bool connected() const { return connected_; }
  // Gives up: closes this end, as a later start does when its patience ends.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool send(std::string_view text) { return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()); }
  // Everything the running instance sent until it closed the connection.
  std::string read_to_end() {
    std::string all;
    char buffer[64];
    ssize_t got = 0;
    while ((got = ::recv(fd_, buffer, sizeof(buffer), 0)) > 0) all.append(buffer, static_cast<std::size_t>(got));
    return all;
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST(SingleInstanceTest, ALaterStartHandsOverAndTheRunningOneHearsShow) {
  TempDir dir;
  const fs::path folder = private_folder(dir);
  auto first = platform::claim_instance(folder);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(is_primary(*first));
  auto& running = *std::get<std::unique_ptr<PrimaryInstance>>(*first);
  EXPECT_EQ(running.serve_requests(), 0u);  // nobody asked yet

  auto second = claim_while_serving(folder, running);
  ASSERT_TRUE(second.claim.has_value()) << second.claim.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*second.claim));
  EXPECT_EQ(second.shown, 1u);
}

// A running instance whose main loop does not turn: every later start gives
// up within its patience with a sentence, however many there are (the
// kernel's queue of waiting connections fills up after a few), and none
// claims that the window was shown. When the loop comes back, the requests
// of those starts are dropped unanswered: the window is not shown for starts
// that already told their user that Quenvar does not respond. A start made
// then is served as usual.
TEST(SingleInstanceTest, AFrozenRunningInstanceMakesEveryLaterStartGiveUp) {
  TempDir dir;
  const fs::path folder = private_folder(dir);
  auto first = platform::claim_instance(folder);
  ASSERT_TRUE(first.has_value() && is_primary(*first));
  auto& running = *std::get<std::unique_ptr<PrimaryInstance>>(*first);
  constexpr auto kPatience = 100ms;
  // Beyond its patience a start only waits to be scheduled: on a loaded
  // machine that is well under this.
  constexpr auto kMargin = 3s;
  for (int start = 1; start <= 12; ++start) {
    SCOPED_TRACE(fmt::format("start {}", start));
    const auto later = returned([folder] { return platform::claim_instance(folder, kPatience); }, kPatience + kMargin);
    ASSERT_TRUE(later.has_value()) << "the start did not return within its patience and " << kMargin.count() << " s";
    ASSERT_FALSE(later->has_value());
    EXPECT_EQ(later->error(), platform::kRunningInstanceSilent);
  }

  EXPECT_EQ(serve_all_that_waits(running), 0u) << "requests of starts that gave up were answered";
  auto fresh = claim_while_serving(folder, running);
  ASSERT_TRUE(fresh.claim.has_value()) << fresh.claim.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*fresh.claim));
  EXPECT_EQ(fresh.shown, 1u);
}

// A peer taken while the main loop turned, whose request the loop had not
// read yet when the peer gave up: dropped unanswered too.
TEST(SingleInstanceTest, ARequestWhosePeerHasGoneIsNotAnswered) {
  TempDir dir;
  const fs::path folder = private_folder(dir);
  auto first = platform::claim_instance(folder);
  ASSERT_TRUE(first.has_value() && is_primary(*first));
  auto& running = *std::get<std::unique_ptr<PrimaryInstance>>(*first);

  RawPeer gone(folder);
  ASSERT_TRUE(gone.connected());
  EXPECT_EQ(running.serve_requests(), 0u);  // taken, nothing to read yet
  ASSERT_TRUE(gone.send(platform::kShowRequest));
  gone.close();
  EXPECT_EQ(serve_all_that_waits(running), 0u);
}

// While the running instance ends, a later start is answered that it does:
// the start gives up at once with a sentence that says to open Quenvar again
// in a moment, and the running one is not asked to show its window.
TEST(SingleInstanceTest, AnEndingInstanceTellsALaterStartToComeBack) {
  TempDir dir;
  const fs::path folder = private_folder(dir);
  auto first = platform::claim_instance(folder);
  ASSERT_TRUE(first.has_value() && is_primary(*first));
  auto& running = *std::get<std::unique_ptr<PrimaryInstance>>(*first);

  auto later = claim_while_serving(folder, running, platform::kInstancePatience, platform::LaterStartAnswer::closing);
  ASSERT_FALSE(later.claim.has_value());
  EXPECT_EQ(later.claim.error(), platform::kRunningInstanceClosing);
  EXPECT_EQ(later.shown, 1u);  // one request answered, with "closing"

  RawPeer raw(folder);
  ASSERT_TRUE(raw.connected());
  ASSERT_TRUE(raw.send(platform::kShowRequest));
  auto reading = std::async(std::launch::async, [&] { return raw.read_to_end(); });
  while (reading.wait_for(1ms) != std::future_status::ready) {
    running.serve_requests(platform::LaterStartAnswer::closing);
  }
  EXPECT_EQ(reading.get(), platform::kClosingAnswer);
}

// Peers that connect and say nothing cost the running instance no wait: it
// hears a request sent only after it served them, and a later start still
// gets through while they wait. The oldest are dropped when too many wait.
TEST(SingleInstanceTest, SilentPeersNeverHoldTheRunningInstance) {
  TempDir dir;
  const fs::path folder = private_folder(dir);
  auto first = platform::claim_instance(folder);
  ASSERT_TRUE(first.has_value() && is_primary(*first));
  auto& running = *std::get<std::unique_ptr<PrimaryInstance>>(*first);

  RawPeer slow(folder);
  ASSERT_TRUE(slow.connected());
  EXPECT_EQ(running.serve_requests(), 0u);  // taken, and nothing to read yet
  EXPECT_EQ(running.serve_requests(), 0u);
  // Sent in two pieces, after the running instance served the silent peer.
  ASSERT_TRUE(slow.send("sh"));
  EXPECT_EQ(running.serve_requests(), 0u);
  ASSERT_TRUE(slow.send("ow\n"));
  EXPECT_EQ(running.serve_requests(), 1u);
  EXPECT_EQ(slow.read_to_end(), platform::kShownAnswer);

  std::vector<std::unique_ptr<RawPeer>> silent;
  for (std::size_t i = 0; i < PrimaryInstance::kMaxWaitingPeers + 1; ++i) {
    silent.push_back(std::make_unique<RawPeer>(folder));
    ASSERT_TRUE(silent.back()->connected());
    EXPECT_EQ(running.serve_requests(), 0u);
  }
  auto later = claim_while_serving(folder, running);
  ASSERT_TRUE(later.claim.has_value()) << later.claim.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*later.claim));
  EXPECT_EQ(later.shown, 1u);
  // The oldest silent ones were pushed out: closed without an answer.
  EXPECT_EQ(silent.front()->read_to_end(), "");
  // Anything but the request is dropped without an answer.
  RawPeer wrong(folder);
  ASSERT_TRUE(wrong.connected());
  ASSERT_TRUE(wrong.send("hide\n"));
  auto reading = std::async(std::launch::async, [&] { return wrong.read_to_end(); });
  std::size_t shown = 0;
  while (reading.wait_for(1ms) != std::future_status::ready) shown += running.serve_requests();
  EXPECT_EQ(reading.get(), "");
  EXPECT_EQ(shown, 0u);
}

TEST(SingleInstanceTest, AnEndedInstanceLeavesThePlaceFree) {
  TempDir dir;
  const fs::path folder = private_folder(dir);
  {
    auto first = platform::claim_instance(folder);
    ASSERT_TRUE(first.has_value() && is_primary(*first));
  }
  // A socket file left behind by an instance that was killed is taken over.
  write_text(folder / platform::kInstanceSocketName, "");
  auto next = platform::claim_instance(folder);
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_TRUE(is_primary(*next));
}

TEST(SingleInstanceTest, ARequestFromAnotherUserIsNotHeard) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  TempDir dir;
  const fs::path folder = private_folder(dir);
  auto first = platform::claim_instance(folder);
  ASSERT_TRUE(first.has_value() && is_primary(*first));
  auto& running = *std::get<std::unique_ptr<PrimaryInstance>>(*first);
  // Only the user check is left between the stranger and the running program.
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(folder.c_str(), 0755);
  ::chmod((folder / platform::kInstanceSocketName).c_str(), 0777);
  const std::string sock = (folder / platform::kInstanceSocketName).string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, sock.c_str(), sock.size() + 1);
  const pid_t child = ::fork();
  if (child == 0) {
    // Only calls that are safe after fork in a threaded process.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) ::_exit(4);
    const bool sent = ::send(fd, "show\n", 5, MSG_NOSIGNAL) == 5;
    ::close(fd);
    ::_exit(sent ? 0 : 5);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the stranger could not even connect";
  EXPECT_EQ(running.serve_requests(), 0u);
  // Its own user is still heard.
  auto second = claim_while_serving(folder, running);
  ASSERT_TRUE(second.claim.has_value() && std::holds_alternative<HandedOver>(*second.claim));
  EXPECT_EQ(second.shown, 1u);
}

TEST(SingleInstanceTest, TheFolderMustBeTheUsersOwn) {
  TempDir dir;
  EnvGuard env;
  env.set("XDG_RUNTIME_DIR", dir.path().string());
  // Created when missing, private.
  auto made = platform::instance_folder();
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(*made, dir.path() / "quenvar");
  struct stat info {};
  ASSERT_EQ(::stat(made->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A link in its place is refused, whatever it points at, and what it
  // points at keeps its permissions.
  fs::remove(*made);
  fs::create_directory(dir / "elsewhere");
  ::chmod((dir / "elsewhere").c_str(), 0755);
  fs::create_directory_symlink(dir / "elsewhere", *made);
  auto linked = platform::instance_folder();
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error(), fmt::format(fmt::runtime(platform::kUnsafeInstanceFolder), made->string()));
  ASSERT_EQ(::stat((dir / "elsewhere").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  fs::remove(*made);

  // A folder of the user's own that others can reach is made private.
  fs::create_directory(*made);
  ::chmod(made->c_str(), 0750);
  ASSERT_TRUE(platform::instance_folder().has_value());
  ASSERT_EQ(::stat(made->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Without a runtime folder, the home's cache folder; without either, a clear refusal.
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  env.set("HOME", (dir / "casa").string());
  auto in_home = platform::instance_folder();
  ASSERT_TRUE(in_home.has_value()) << in_home.error();
  EXPECT_EQ(*in_home, dir / "casa" / ".cache" / "quenvar");
  env.set("HOME", std::nullopt);
  auto none = platform::instance_folder();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), platform::kNoInstanceFolder);
}

}  // namespace
}  // namespace quenvar::testing
