/*
 * Binds a loopback socket to port 0, so the system chooses a free port. It reads that port back
 * and keeps the socket bound but never listening, so connecting to it is refused.
 */
#include "support/closed_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <stdexcept>

namespace quenvar::testing {

int closed_port() {
  // A function-local static is initialised once per process. If the initialiser throws, the next
  // call tries again.
  static const int port = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zero-initialised address leaves sin_port at 0, which asks the system for any free port;
    // getsockname then reports which one was chosen.
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("bind failed");
    }
    // The socket stays open (and unlistened) until the process ends.
    return static_cast<int>(ntohs(addr.sin_port));
  }();
  return port;
}

std::string closed_base_url() { return "http://127.0.0.1:" + std::to_string(closed_port()); }

}  // namespace quenvar::testing
