// Loaded into a second host program inside a window's sandbox by the sandbox probe: before the
// program's own code runs it sends each request line of PROBE_CALLS on a fresh connection to
// PROBE_SOCKET (the daemon then sees the host program as the caller), writes each reply line to
// PROBE_OUT, and ends the process.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "daemon/core/socket_tests/line_exchange.hpp"

namespace {

__attribute__((constructor)) void act_as_the_frame() {
  const char* socket = std::getenv("PROBE_SOCKET");
  const char* calls = std::getenv("PROBE_CALLS");
  const char* out = std::getenv("PROBE_OUT");
  if (!socket || !calls || !out) return;
  std::ifstream in(calls);
  std::ofstream replies(out);
  std::string request;
  while (std::getline(in, request)) replies << wendro::daemon::testing::call_once(socket, request) << "\n";
  replies.close();
  ::_exit(0);
}

}  // namespace
