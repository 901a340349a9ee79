// The guard that keeps the windowed program to one instance per user when the
// session bus cannot: the first claim runs, a later one hands over and the
// running one hears "show" only from its own user.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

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

TEST(SingleInstanceTest, ALaterStartHandsOverAndTheRunningOneHearsShow) {
  TempDir dir;
  const fs::path folder = private_folder(dir);
  auto first = platform::claim_instance(folder);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(is_primary(*first));
  auto& running = *std::get<std::unique_ptr<PrimaryInstance>>(*first);
  EXPECT_FALSE(running.take_show_request());  // nobody asked yet

  auto second = platform::claim_instance(folder);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
  EXPECT_TRUE(running.take_show_request());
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
  EXPECT_FALSE(running.take_show_request());
  // Its own user is still heard.
  auto second = platform::claim_instance(folder);
  ASSERT_TRUE(second.has_value() && std::holds_alternative<HandedOver>(*second));
  EXPECT_TRUE(running.take_show_request());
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

  // A link in its place is refused, whatever it points at.
  fs::remove(*made);
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", *made);
  auto linked = platform::instance_folder();
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error(), fmt::format(fmt::runtime(platform::kUnsafeInstanceFolder), made->string()));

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
