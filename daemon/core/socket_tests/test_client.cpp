// A small client of the daemon for tests: copied beside wendrod under the shell's or the host's
// program name, it is classed by the daemon as that caller.
//
//   test_client SOCKET [--lines N] [--wait-for FILE] LINE...
//
// Writes each LINE (a "\n" added), then reads reply lines and prints them one per line: N lines
// when --lines is given, else until the daemon closes the connection (the sending side is shut
// after the last LINE). With --wait-for it connects only once FILE exists, so a test can change
// the program's own file while it runs.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: test_client SOCKET [--lines N] LINE...\n");
    return 2;
  }
  std::string path = argv[1];
  long want = -1;
  std::string wait_for;
  std::vector<std::string> lines;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--lines") == 0 && i + 1 < argc) {
      want = std::strtol(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--wait-for") == 0 && i + 1 < argc) {
      wait_for = argv[++i];
    } else {
      lines.push_back(std::string(argv[i]) + "\n");
    }
  }
  for (int i = 0; !wait_for.empty() && ::access(wait_for.c_str(), F_OK) != 0 && i < 2000; ++i) {
    ::usleep(5000);
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof addr.sun_path) return 3;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    return 3;
  }
  for (const auto& line : lines) {
    size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      if (n <= 0) return 4;
      done += static_cast<size_t>(n);
    }
  }
  if (want < 0) ::shutdown(fd, SHUT_WR);
  long seen = 0;
  char buffer[8192];
  while (want < 0 || seen < want) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') ++seen;
    }
    std::fwrite(buffer, 1, static_cast<size_t>(n), stdout);
    // More than the wanted lines may sit in one read; the test reads only the first N.
  }
  std::fflush(stdout);
  ::close(fd);
  return 0;
}
