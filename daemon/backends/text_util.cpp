#include "daemon/backends/text_util.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace wendro::daemon::backends {
namespace {

/// Length of the well-formed UTF-8 sequence at `i`, or 0 when the bytes there are not one.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + need > s.size()) return 0;
  unsigned char b1 = byte(i + 1);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t k = 2; k < need; ++k) {
    unsigned char b = byte(i + k);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return need;
}

/// Where the run of ASCII bytes that starts at `i` ends; eight bytes are tested at a time, since
/// model replies and event streams are mostly ASCII.
std::size_t ascii_run_end(std::string_view s, std::size_t i) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  while (i + 8 <= s.size()) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if ((word & kHighBits) != 0) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

/// How many bytes at `i` make up the longest prefix of a valid sequence (at least 1), so one
/// replacement character stands for one broken sequence.
std::size_t bad_prefix_length(std::string_view s, std::size_t i) {
  std::size_t n = 1;
  auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t need = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 1;
  if (need == 1 || b0 > 0xF4) return 1;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 == 0xE0) lo = 0xA0;
  if (b0 == 0xED) hi = 0x9F;
  if (b0 == 0xF0) lo = 0x90;
  if (b0 == 0xF4) hi = 0x8F;
  while (n < need && i + n < s.size()) {
    auto b = static_cast<unsigned char>(s[i + n]);
    unsigned char l = n == 1 ? lo : 0x80, h = n == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
    ++n;
  }
  return n;
}

bool is_space_at(std::string_view s, std::size_t i, std::size_t* len) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
    *len = 1;
    return true;
  }
  // The multi-byte white space characters: U+0085, U+00A0, U+1680, U+2000-200A, U+2028,
  // U+2029, U+202F, U+205F, U+3000.
  std::string_view rest = s.substr(i);
  static constexpr std::string_view kSpaces[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto sp : kSpaces) {
    if (rest.substr(0, sp.size()) == sp) {
      *len = sp.size();
      return true;
    }
  }
  return false;
}

}  // namespace

std::size_t utf8_sequence_at(std::string_view text, std::size_t i) {
  return i < text.size() ? sequence_length(text, i) : 0;
}

std::size_t valid_utf8_prefix(std::string_view text, std::size_t from) {
  std::size_t i = from;
  while (i < text.size()) {
    i = ascii_run_end(text, i);
    if (i == text.size()) break;
    std::size_t n = sequence_length(text, i);
    if (n == 0) break;
    i += n;
  }
  return i;
}

bool is_valid_utf8(std::string_view text) { return valid_utf8_prefix(text, 0) == text.size(); }

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Well-formed stretches are copied whole; only a broken sequence is looked at byte by byte.
    std::size_t good = valid_utf8_prefix(text, i);
    out.append(text.substr(i, good - i));
    i = good;
    if (i < text.size()) {
      out += "\xEF\xBF\xBD";
      i += bad_prefix_length(text, i);
    }
  }
  return out;
}

std::size_t next_piece_end(std::string_view text, std::size_t from, std::size_t count) {
  std::size_t i = from;
  for (std::size_t c = 0; c < count && i < text.size(); ++c) {
    std::size_t n = sequence_length(text, i);
    i += n == 0 ? 1 : n;
  }
  return i;
}

std::string first_chars(std::string_view text, std::size_t count) {
  return std::string(text.substr(0, next_piece_end(text, 0, count)));
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t len = 0;
  while (begin < text.size() && is_space_at(text, begin, &len)) begin += len;
  std::size_t end = text.size();
  while (end > begin) {
    // Step back over one character and test it.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (is_space_at(text, start, &len) && start + len == end) {
      end = start;
    } else {
      break;
    }
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace wendro::daemon::backends
