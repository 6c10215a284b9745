#include "base/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace wendro::base {
namespace {
std::string& name_storage() {
  static std::string name = "wendro";
  return name;
}
}  // namespace

void set_program_name(std::string_view name) { name_storage() = std::string(name); }

std::string_view program_name() { return name_storage(); }

void log_line(std::string_view line) {
  std::string out;
  out.reserve(name_storage().size() + line.size() + 3);
  out += name_storage();
  out += ": ";
  out += line;
  out += '\n';
  const char* data = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace wendro::base
