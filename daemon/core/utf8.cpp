/*
 * Checks and repairs UTF-8 by one shared rule. valid_utf8 stops at the first ill-formed sequence,
 * while utf8_lossy replaces the byte and goes on; both rely on sequence_length, so they agree on
 * what is well-formed.
 */
#include "daemon/core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace wendro::daemon::core {
namespace {

// Length of the well-formed sequence at `i`, or 0 when it is ill-formed.
size_t sequence_length(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // Narrowed bounds on the second byte shut out overlong forms (E0 80 80) and surrogates (ED A0
    // 80 is U+D800); the four-byte case does the same for overlong forms and values above
    // U+10FFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end is ill-formed: E2 82 alone has need 2 and size 2, and 0 + 2 >=
  // 2. This also keeps the reads below in range.
  if (i + need >= s.size()) return 0;
  unsigned char first = byte(i + 1);
  if (first < lo || first > hi) return 0;
  for (size_t k = 2; k <= need; ++k) {
    unsigned char b = byte(i + k);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return need + 1;
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    // Requests are mostly ASCII (base64 above all): eight bytes at a time while none has its
    // high bit set.
    while (i + 8 <= bytes.size()) {
      std::uint64_t word;
      // memcpy allows any alignment, and byte order doesn't matter because the mask tests every
      // byte alike.
      std::memcpy(&word, bytes.data() + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= bytes.size()) break;
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n = sequence_length(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t n = sequence_length(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a valid character right after it survives: C3 41 becomes
      // U+FFFD and then A.
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace wendro::daemon::core
