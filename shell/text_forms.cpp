/*
 * Walks UTF-8 by its lead bytes to cut text between characters, and builds the quoted, escaped
 * forms; each result depends on the arguments alone.
 */
#include "shell/text_forms.hpp"

#include <cstdio>

namespace wendro::shell {
namespace {

// The length of the UTF-8 sequence that starts with `lead`, or 1 for a byte that starts none.
std::size_t sequence_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
  } else if (lead >= 0xe0) {
    length = lead <= 0xef ? 3 : 1;
  } else if (lead >= 0xc2) {
    length = 2;
  }
  // A sequence cut off by the end of the text counts byte by byte, so the offset in cut_chars
  // can't run past the end.
  if (at + length > text.size()) return 1;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xc0) != 0x80) return 1;
  }
  return length;
}

}  // namespace

// Steps over whole sequences: cutting "aéb" to 2 moves from byte 1 to byte 3 and returns "aé".
std::string cut_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
    at += sequence_length(text, at);
  }
  return std::string(text.substr(0, at));
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char buffer[12];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", byte);
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string debug_optional(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quoted(*text) + ")" : "None";
}

std::string debug_optional(const std::optional<std::uint64_t>& number) {
  return number ? "Some(" + std::to_string(*number) + ")" : "None";
}

}  // namespace wendro::shell
