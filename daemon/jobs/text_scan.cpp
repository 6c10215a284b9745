/*
 * Decodes and measures UTF-8 text without keeping any state between calls. Trimming and taking a
 * prefix both step through the text with next_char, while counting and bracket removal look at
 * single bytes.
 */
#include "daemon/jobs/text_scan.hpp"

#include "proto/unicode.hpp"

namespace wendro::daemon::jobs {

// Needs `pos` inside the text. Each call advances by at least one byte, so a loop up to the end
// also finishes on broken input.
char32_t next_char(std::string_view text, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                    : (lead >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || pos + len > text.size()) {
    ++pos;
    return lead < 0x80 ? lead : 0xFFFD;
  }
  // Strips the length marker from the lead byte: for three bytes, 0x7F >> 3 is 0x0F, so 0xE2
  // leaves 2.
  char32_t c = len == 1 ? lead : lead & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  pos += len;
  return c;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  // Continuation bytes look like 10xxxxxx and are not counted.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string_view trim_end_white_space(std::string_view text) {
  // Walk forward and remember where the last non-space character ended.
  std::size_t pos = 0, keep = 0;
  // Spaces between words survive; text of spaces alone leaves `keep` at 0 and comes back empty.
  while (pos < text.size()) {
    char32_t c = next_char(text, pos);
    if (!proto::is_white_space(c)) keep = pos;
  }
  return text.substr(0, keep);
}

std::string strip_angle_brackets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '<' && c != '>') out += c;
  }
  return out;
}

std::string first_chars_of(std::string_view text, std::size_t max) {
  std::size_t pos = 0, n = 0;
  while (pos < text.size() && n < max) {
    next_char(text, pos);
    ++n;
  }
  return std::string(text.substr(0, pos));
}

}  // namespace wendro::daemon::jobs
