/*
 * Splits, checks, repairs and trims text that came from files or from other programs. One UTF-8
 * decoder serves validation, lossy conversion and trimming, so all three agree on where a sequence
 * ends. It moves the position forward by at least one byte on each call, which is what ends their
 * loops. The splitting and trimming functions return views into the caller's text, so that text
 * must outlive the result.
 */
#include "accounts/text.hpp"

#include <cstdint>

namespace wendro::accounts {
namespace {

/// Decodes one UTF-8 sequence at `pos`; gives the code point and advances `pos`, or gives -1
/// and advances past the longest ill-formed prefix (at least one byte).
long decode_one(std::string_view s, std::size_t& pos) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative
  // numbers.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int length = 0;
  std::uint32_t cp = 0;
  // These bounds apply to the second byte only, and some lead bytes narrow them.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would
    // encode a surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    // F0 needs at least 90 to avoid an overlong form, and F4 at most 8F to stay within U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes without a lead, C0, C1 and F5 to FF can never start a sequence.
    ++pos;
    return -1;
  }
  std::size_t i = pos + 1;
  for (int k = 1; k < length; ++k, ++i) {
    if (i >= s.size()) {
      pos = i;
      return -1;
    }
    unsigned char b = byte(i);
    unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      // The offending byte is not consumed, so it is decoded afresh next: in E2 82 "z" the "z"
      // survives.
      pos = i;
      return -1;
    }
    // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  return static_cast<long>(cp);
}

bool is_unicode_space(long cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line =
        end == std::string_view::npos ? text.substr(start) : text.substr(start, end - start);
    // Only a carriage return followed by a line feed is dropped, so "a\r" at the end of the text
    // keeps it.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::vector<std::string_view> split_fields(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      // Reached for empty text too, so the result has at least one field; "a:" gives "a" and an
      // empty one.
      fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (decode_one(bytes, pos) < 0) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // Only a first guess: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t start = pos;
    if (decode_one(bytes, pos) < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(start, pos - start));
    }
  }
  return out;
}

std::string_view trim_unicode(std::string_view text) {
  // While first equals the text size, no character other than a space has been seen. For " a b "
  // the loop ends with first 1 and last 4, giving "a b".
  std::size_t pos = 0, first = text.size(), last = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    long cp = decode_one(text, pos);
    // An ill-formed sequence decodes to -1, which is not a space, so it is kept.
    if (!is_unicode_space(cp)) {
      if (first == text.size()) first = start;
      last = pos;
    }
  }
  if (first == text.size()) return text.substr(0, 0);
  return text.substr(first, last - first);
}

std::optional<std::string> first_quoted(std::string_view text) {
  std::size_t open = text.find('"');
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos) return std::string(text.substr(open + 1));
  return std::string(text.substr(open + 1, close - open - 1));
}

}  // namespace wendro::accounts
