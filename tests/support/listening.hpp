#pragma once
// Starting the test servers (httplib) on a thread of their own.

#include <string_view>
#include <thread>

namespace httplib {
class Server;
}  // namespace httplib

namespace quenvar::testing {

// Runs `server`, already bound to its port, on a new thread and returns that
// thread once the server accepts connections: stop() does nothing until the
// accept loop runs, so a server stopped earlier would never end. Throws
// std::runtime_error naming `who` when the loop ends before it starts.
std::thread listen_in_background(httplib::Server& server, std::string_view who);

}  // namespace quenvar::testing
