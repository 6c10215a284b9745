#include "base/log.hpp"

#include <unistd.h>

#include <algorithm>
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

namespace {

// Where a text may be cut without splitting a character: at most `at`, before the character
// that would reach past it.
std::size_t character_boundary(std::string_view text, std::size_t at) {
  at = std::min(at, text.size());
  std::size_t lead = at;
  while (lead > 0 && (static_cast<unsigned char>(text[lead - 1]) & 0xc0) == 0x80) --lead;
  if (lead == 0) return at;
  --lead;  // the byte that starts the last character before `at`
  const auto c = static_cast<unsigned char>(text[lead]);
  const std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
  return lead + length > at ? lead : at;
}

std::string length_note(std::size_t bytes) {
  return "\u2026 (" + std::to_string(bytes) + " bytes)";
}

// The escaped text, stopped once it holds `max` bytes; `taken` tells how much of `text` it
// stands for.
std::string escape_at_most(std::string_view text, std::size_t max, std::size_t& taken) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(std::min(text.size(), max) + 16);
  std::size_t i = 0;
  for (; i < text.size() && out.size() < max; ++i) {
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
  taken = i;
  return out;
}

}  // namespace

std::string escape_controls(std::string_view text) {
  std::size_t taken = 0;
  return escape_at_most(text, std::string::npos, taken);
}

std::string shortened(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  std::string out(text.substr(0, character_boundary(text, max)));
  out += length_note(text.size());
  return out;
}

void log_line(std::string_view line) {
  std::string out;
  std::size_t taken = 0;
  std::string escaped = escape_at_most(line, kMaxLogLine, taken);
  out.reserve(name_storage().size() + escaped.size() + 32);
  out += name_storage();
  out += ": ";
  if (taken < line.size()) {
    // Cut where a whole character ends; an escape cut in two is harmless text.
    escaped.resize(character_boundary(escaped, std::min(escaped.size(), kMaxLogLine)));
    escaped += length_note(line.size());
  }
  out += escaped;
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
