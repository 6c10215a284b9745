#include "host/app/host_token.hpp"

#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>

namespace wendro::host::app {

std::optional<std::string> take_host_token(int fd) {
  // A token is 32 characters; a line longer than this is no token.
  constexpr std::size_t kMaxLine = 256;
  std::string line;
  char c = 0;
  while (line.size() < kMaxLine) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line.push_back(c);
  }
  ::close(fd);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty() || line.size() >= kMaxLine) return std::nullopt;
  return line;
}

void seal_host_process() {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // The web processes are started with every descriptor the host holds that is not marked
  // close-on-exec; those it inherited were not opened by it and are meant for none of them.
  ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
}

}  // namespace wendro::host::app
