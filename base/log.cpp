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

std::string escape_controls(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080 to U+009F in UTF-8: a terminal may take them as the start of a command.
      const auto low = static_cast<unsigned char>(text[++i]);
      out += "\\u00";
      out += kHex[low >> 4];
      out += kHex[low & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void log_line(std::string_view line) {
  std::string out;
  out.reserve(name_storage().size() + line.size() + 3);
  out += name_storage();
  out += ": ";
  out += escape_controls(line);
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
