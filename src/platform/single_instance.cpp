#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

namespace quenvar::platform {

namespace {

// How often a later start tries again to reach a running instance that holds
// the lock but does not listen or answer yet (it may be starting or ending at
// this moment).
constexpr auto kConnectRetry = std::chrono::milliseconds(50);

using Clock = std::chrono::steady_clock;

std::string errno_text(int error) { return std::strerror(error); }

std::expected<void, std::string> ensure_private_folder(const fs::path& folder) {
  const auto failed = [&](int error) {
    return std::unexpected(fmt::format(fmt::runtime(kInstanceFolderFailed), folder.string(), errno_text(error)));
  };
  const auto unsafe = [&] { return std::unexpected(fmt::format(fmt::runtime(kUnsafeInstanceFolder), folder.string())); };
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format(fmt::runtime(kInstanceFolderFailed), folder.string(), ec.message()));
  // Looked at as it is, before anything is changed: a link in its place, or
  // a folder of someone else, is refused without touching what it names.
  struct stat seen {};
  if (::lstat(folder.c_str(), &seen) != 0) return failed(errno);
  if (!S_ISDIR(seen.st_mode) || seen.st_uid != ::getuid()) return unsafe();
  if ((seen.st_mode & 077) == 0) return {};
  // Made private through a descriptor of that very folder, so that nothing
  // swapped in meanwhile has its permissions changed instead.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP || errno == ENOTDIR ? std::expected<void, std::string>(unsafe()) : failed(errno);
  struct stat opened {};
  const bool same = ::fstat(fd, &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino &&
                    opened.st_uid == ::getuid();
  const bool made_private = same && ::fchmod(fd, 0700) == 0;
  const int error = errno;
  ::close(fd);
  if (!same) return unsafe();
  if (!made_private) return failed(error);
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

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, 60'000)) : 0;
}

// Waits for `events` on `fd` until `deadline`; false when the time ran out.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd waiting{fd, events, 0};
    const int ready = ::poll(&waiting, 1, remaining_ms(deadline));
    if (ready > 0) return true;
    if (ready == 0 && Clock::now() >= deadline) return false;
    if (ready < 0 && errno != EINTR) return false;
  }
}

enum class Heard { nothing, shown, closing };

// Asks the running instance to show its window and waits for its answer, all
// by `deadline`: what it answered, or nothing.
Heard ask_to_show(const fs::path& path, Clock::time_point deadline) {
  bool fits = false;
  const sockaddr_un address = socket_address(path, fits);
  if (!fits) return Heard::nothing;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Heard::nothing;
  Heard heard = Heard::nothing;
  // A full queue of waiting peers refuses at once (EAGAIN) instead of
  // making the start wait without end.
  bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  if (!connected && errno == EINPROGRESS && wait_for(fd, POLLOUT, deadline)) {
    int error = 0;
    socklen_t length = sizeof(error);
    connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  if (connected &&
      ::send(fd, kShowRequest.data(), kShowRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kShowRequest.size())) {
    // One line, no longer than the longest answer.
    const std::size_t longest = std::max(kShownAnswer.size(), kClosingAnswer.size());
    std::string answer;
    while (!answer.ends_with('\n') && answer.size() < longest && wait_for(fd, POLLIN, deadline)) {
      char buffer[16];
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(got));
    }
    if (answer == kShownAnswer) heard = Heard::shown;
    if (answer == kClosingAnswer) heard = Heard::closing;
  }
  // Giving up closes this end: the running instance, should its main loop
  // come back, sees that nobody waits for the answer any more.
  ::close(fd);
  return heard;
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
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      events_fd_(::epoll_create1(EPOLL_CLOEXEC)),
      socket_path_(std::move(socket_path)) {
  epoll_event listening{};
  listening.events = EPOLLIN;
  listening.data.fd = listen_fd_;
  if (events_fd_ >= 0) ::epoll_ctl(events_fd_, EPOLL_CTL_ADD, listen_fd_, &listening);
}

PrimaryInstance::~PrimaryInstance() {
  for (const auto& peer : peers_) ::close(peer.fd);
  ::unlink(socket_path_.c_str());
  if (events_fd_ >= 0) ::close(events_fd_);
  ::close(listen_fd_);
  ::close(lock_fd_);
}

void PrimaryInstance::drop_peer(int fd) {
  ::epoll_ctl(events_fd_, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  std::erase_if(peers_, [fd](const Peer& peer) { return peer.fd == fd; });
}

std::size_t PrimaryInstance::serve_requests(LaterStartAnswer answer) {
  if (events_fd_ < 0) return 0;
  std::size_t answered = 0;
  epoll_event ready[kMaxWaitingPeers + 1];
  const int count = ::epoll_wait(events_fd_, ready, static_cast<int>(std::size(ready)), 0);
  for (int i = 0; i < count; ++i) {
    const int fd = ready[i].data.fd;
    if (fd == listen_fd_) {
      // Bounded, so that a stream of peers cannot keep the main loop here.
      for (std::size_t taken = 0; taken < kMaxWaitingPeers; ++taken) {
        const int peer = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer < 0) break;
        ucred credentials{};
        socklen_t length = sizeof(credentials);
        if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            credentials.uid != ::getuid()) {
          ::close(peer);
          continue;
        }
        epoll_event readable{};
        readable.events = EPOLLIN | EPOLLRDHUP;
        readable.data.fd = peer;
        if (::epoll_ctl(events_fd_, EPOLL_CTL_ADD, peer, &readable) != 0) {
          ::close(peer);
          continue;
        }
        if (peers_.size() >= kMaxWaitingPeers) drop_peer(peers_.front().fd);
        peers_.push_back(Peer{peer, {}});
      }
      continue;
    }
    const auto waiting = std::find_if(peers_.begin(), peers_.end(), [fd](const Peer& peer) { return peer.fd == fd; });
    if (waiting == peers_.end()) continue;  // pushed out by a newer peer in this very round
    std::string& received = waiting->received;
    // Read until nothing more is there, so that a peer that sent its request
    // and then closed its end (it gave up waiting) is seen to have gone: its
    // request then stays unanswered. A peer sending more than a request is
    // cut short: it is dropped below.
    bool gone = false;
    for (;;) {
      char buffer[16];
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) break;
      if (got <= 0) {
        gone = true;
        break;
      }
      received.append(buffer, static_cast<std::size_t>(got));
      if (received.size() > kShowRequest.size()) break;
    }
    bool keep = !gone;
    if (!gone && received == kShowRequest) {
      const std::string_view text = answer == LaterStartAnswer::closing ? kClosingAnswer : kShownAnswer;
      // A peer that closes its end between the read above and this answer
      // refuses it (EPIPE): not counted either.
      if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(text.size())) {
        ++answered;
      }
      keep = false;
    } else if (!std::string_view(kShowRequest).starts_with(received)) {
      keep = false;
    }
    if (!keep) drop_peer(fd);
  }
  return answered;
}

std::expected<InstanceClaim, std::string> claim_instance(const fs::path& folder,
                                                         std::chrono::milliseconds patience) {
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
  const auto give_up = Clock::now() + patience;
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
    const Heard heard = ask_to_show(socket_path, give_up);
    if (heard == Heard::shown) {
      ::close(lock_fd);
      return InstanceClaim(HandedOver{});
    }
    if (heard == Heard::closing) {
      ::close(lock_fd);
      return std::unexpected(std::string(kRunningInstanceClosing));
    }
    const auto now = Clock::now();
    if (now >= give_up) {
      ::close(lock_fd);
      return std::unexpected(std::string(kRunningInstanceSilent));
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(kConnectRetry, give_up - now));
  }
}

}  // namespace quenvar::platform
