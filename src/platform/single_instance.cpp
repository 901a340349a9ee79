#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

namespace quenvar::platform {

namespace {

// How long a later start keeps trying to reach a running instance that holds
// the lock but is not listening yet (it may be starting at this moment).
constexpr auto kConnectPatience = std::chrono::seconds(5);
constexpr auto kConnectRetry = std::chrono::milliseconds(50);
// How long the running instance waits for a connected peer's request.
constexpr int kRequestWaitMs = 500;

std::string errno_text(int error) { return std::strerror(error); }

std::expected<void, std::string> ensure_private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format(fmt::runtime(kInstanceFolderFailed), folder.string(), ec.message()));
  ::chmod(folder.c_str(), 0700);
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    return std::unexpected(fmt::format(fmt::runtime(kInstanceFolderFailed), folder.string(), errno_text(errno)));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return std::unexpected(fmt::format(fmt::runtime(kUnsafeInstanceFolder), folder.string()));
  }
  return {};
}

sockaddr_un socket_address(const fs::path& path, bool& fits) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  fits = text.size() < sizeof(address.sun_path);
  if (fits) std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

int new_socket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

std::expected<int, std::string> listen_at(const fs::path& path) {
  bool fits = false;
  const sockaddr_un address = socket_address(path, fits);
  if (!fits) {
    return std::unexpected(fmt::format(fmt::runtime(kInstanceFolderFailed), path.string(), "ruta demasiado larga"));
  }
  const int fd = new_socket();
  if (fd < 0) return std::unexpected(errno_text(errno));
  // A socket left by an instance that ended without cleaning up: we hold the
  // lock, so nobody listens on it any more.
  ::unlink(path.c_str());
  const mode_t old_mask = ::umask(077);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  const int bind_error = errno;
  ::umask(old_mask);
  if (!bound || ::listen(fd, 8) != 0) {
    const int error = bound ? errno : bind_error;
    ::close(fd);
    return std::unexpected(fmt::format(fmt::runtime(kInstanceFolderFailed), path.string(), errno_text(error)));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

bool send_show_request(const fs::path& path) {
  bool fits = false;
  const sockaddr_un address = socket_address(path, fits);
  if (!fits) return false;
  const int fd = new_socket();
  if (fd < 0) return false;
  bool sent = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
    sent =
        ::send(fd, kShowRequest.data(), kShowRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kShowRequest.size());
  }
  ::close(fd);
  return sent;
}

}  // namespace

std::expected<fs::path, std::string> instance_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  fs::path folder;
  if (runtime != nullptr && *runtime == '/') {
    folder = fs::path(runtime) / "quenvar";
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home != '/') return std::unexpected(std::string(kNoInstanceFolder));
    folder = fs::path(home) / ".cache" / "quenvar";
  }
  auto ready = ensure_private_folder(folder);
  if (!ready) return std::unexpected(ready.error());
  return folder;
}

PrimaryInstance::PrimaryInstance(int lock_fd, int listen_fd, fs::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

PrimaryInstance::~PrimaryInstance() {
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  ::close(lock_fd_);
}

bool PrimaryInstance::take_show_request() {
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  bool show = false;
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid()) {
    pollfd waiting{fd, POLLIN, 0};
    char buffer[16] = {};
    if (::poll(&waiting, 1, kRequestWaitMs) == 1) {
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      show = got == static_cast<ssize_t>(kShowRequest.size()) &&
             std::string_view(buffer, static_cast<std::size_t>(got)) == kShowRequest;
    }
  }
  ::close(fd);
  return show;
}

std::expected<InstanceClaim, std::string> claim_instance(const fs::path& folder) {
  const fs::path lock_path = folder / kInstanceLockName;
  const fs::path socket_path = folder / kInstanceSocketName;
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) {
    return std::unexpected(fmt::format(fmt::runtime(kInstanceLockFailed), lock_path.string(), errno_text(errno)));
  }
  // Either the lock is free and this start becomes the running instance, or
  // the running one is asked to show itself. It may be starting (locked, not
  // yet listening) or ending (listening no more, lock about to be free) at
  // this very moment, so both are tried again for a while.
  const auto give_up = std::chrono::steady_clock::now() + kConnectPatience;
  for (;;) {
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      auto listening = listen_at(socket_path);
      if (!listening) {
        ::close(lock_fd);
        return std::unexpected(listening.error());
      }
      return InstanceClaim(std::make_unique<PrimaryInstance>(lock_fd, *listening, socket_path));
    }
    if (errno != EWOULDBLOCK) {
      const int error = errno;
      ::close(lock_fd);
      return std::unexpected(fmt::format(fmt::runtime(kInstanceLockFailed), lock_path.string(), errno_text(error)));
    }
    if (send_show_request(socket_path)) {
      ::close(lock_fd);
      return InstanceClaim(HandedOver{});
    }
    if (std::chrono::steady_clock::now() >= give_up) {
      ::close(lock_fd);
      return std::unexpected(std::string(kRunningInstanceSilent));
    }
    std::this_thread::sleep_for(kConnectRetry);
  }
}

}  // namespace quenvar::platform
