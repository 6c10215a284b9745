// A stand-in for wendro-host that does with its token what a window host does: it makes itself
// undumpable first, reads the token from --token-fd, says host.hello on a connection it keeps,
// and makes a frame call (apps.history with the token) on a fresh connection. A child of it (the
// same program, not the host process) then makes the same call. The two reply lines go to
// "frame-reply" and "other-reply" in the webkit folder of its --data-dir (the one folder a
// sandboxed host may write), with "done" last. It then stays as long as FRAME_STAND_IN_STAY_MS
// says (a window left open), and exits.

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "daemon/core/socket_tests/line_exchange.hpp"

namespace {

using namespace wendro::daemon::testing;

std::string frame_call(const std::string& socket, const std::string& token) {
  return call_once(socket, R"({"jsonrpc":"2.0","id":1,"method":"apps.history","params":{"token":")" +
                               token + R"("}})");
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path + ".tmp") << text << "\n";
  ::rename((path + ".tmp").c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  std::string data, token;
  int token_fd = -1;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--data-dir") == 0) data = argv[i + 1];
    if (std::strcmp(argv[i], "--token-fd") == 0) token_fd = std::atoi(argv[i + 1]);
  }
  char c;
  while (token_fd >= 0 && ::read(token_fd, &c, 1) == 1 && c != '\n') token.push_back(c);
  const char* socket_env = std::getenv("WENDRO_SOCKET");
  std::string socket = socket_env ? socket_env : "";
  std::string out = data + "/webkit/";

  int link = connect_unix(socket);
  std::string hello = link < 0 ? "no connection"
                               : exchange_line(link, R"({"jsonrpc":"2.0","id":0,"method":"host.hello",)"
                                                R"("params":{"token":")" + token + R"("}})");
  write_file(out + "hello-reply", hello);
  write_file(out + "frame-reply", frame_call(socket, token));
  pid_t child = ::fork();
  if (child == 0) {
    write_file(out + "other-reply", frame_call(socket, token));
    ::_exit(0);
  }
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  write_file(out + "done", "done");
  if (const char* stay = std::getenv("FRAME_STAND_IN_STAY_MS")) ::usleep(1000 * std::atoi(stay));
  return 0;
}
