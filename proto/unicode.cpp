/*
 * Applies Unicode rules to UTF-8 text with ICU. Trimming, splitting, validation and repair walk
 * the bytes through `next_code_point`, which reports an invalid sequence as a negative value and
 * still moves on, so their loops end on any bytes. Trimming also walks backwards from the end.
 * Lower-casing goes a different way, converting the whole text to UTF-16 and back. Trimmed text
 * and split words are views into the caller's text, which must outlive them.
 */
#include "proto/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace wendro::proto {

namespace {

// The code point at `i` when it starts a valid UTF-8 sequence; advances `i` either way.
UChar32 next_code_point(std::string_view text, std::size_t& i) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t index = static_cast<int32_t>(i);
  UChar32 c;
  // Sets c negative for an ill-formed sequence and moves index by at least one byte. The index
  // must be below the size on entry, and ICU counts in int32_t, so the size must fit in one.
  U8_NEXT(bytes, index, static_cast<int32_t>(text.size()), c);
  i = static_cast<std::size_t>(index);
  return c;
}

}  // namespace

// Tests the White_Space property, which includes the no-break space U+00A0 but not the zero-width
// space U+200B.
bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    const UChar32 c = next_code_point(text, next);
    // An invalid sequence counts as content and stops the trimming.
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t index = static_cast<int32_t>(end);
    UChar32 c;
    // Steps back over one whole code point, never past begin, and leaves index at its first byte,
    // which becomes the new end when the code point is white.
    U8_PREV(bytes, static_cast<int32_t>(begin), index, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    end = static_cast<std::size_t>(index);
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  // npos means that no word is open.
  std::size_t word_start = std::string_view::npos;
  while (i < text.size()) {
    const std::size_t here = i;
    const UChar32 c = next_code_point(text, i);
    // Invalid bytes are not white, so they stay part of the word around them.
    const bool white = c >= 0 && is_white_space(static_cast<char32_t>(c));
    if (white && word_start != std::string_view::npos) {
      // Ends at here, the start of the white code point, because i already lies behind it: in "ab
      // c" the blank is read with here 2 and i 3, giving "ab".
      words.push_back(text.substr(word_start, here - word_start));
      word_start = std::string_view::npos;
    } else if (!white && word_start == std::string_view::npos) {
      word_start = here;
    }
  }
  // A word that reaches the end of the text has no white space after it to close it.
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::string to_lower_full(std::string_view text) {
  // Through UTF-16, which ICU's full case mapping works on; the root locale keeps it free of
  // language rules (no Turkish dotless i), as a program's own ids need.
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8Lenient(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()),
                       &status);
  // A sizing call with no buffer reports an overflow error, and ICU functions do nothing when
  // entered with a failed status, so it is cleared before each real call.
  status = U_ZERO_ERROR;
  // The lenient conversion's preflight may overestimate: the second call tells the real length.
  std::u16string wide(static_cast<std::size_t>(length), u'\0');
  u_strFromUTF8Lenient(wide.data(), length, &length, text.data(),
                       static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::string(text);
  // Drops unused units: U+1E9E takes three bytes in UTF-8 but one unit in UTF-16.
  wide.resize(static_cast<std::size_t>(length));
  status = U_ZERO_ERROR;
  // Measured anew, since lower-casing can change the length: the single unit U+0130 becomes two,
  // "i" and U+0307.
  int32_t lower_length = u_strToLower(nullptr, 0, wide.data(), length, "", &status);
  std::u16string lower(static_cast<std::size_t>(lower_length), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(lower.data(), lower_length, wide.data(), length, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  status = U_ZERO_ERROR;
  int32_t out_length = 0;
  u_strToUTF8(nullptr, 0, &out_length, lower.data(), lower_length, &status);
  std::string out(static_cast<std::size_t>(out_length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), out_length, nullptr, lower.data(), lower_length, &status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (next_code_point(text, i) < 0) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  // U8_NEXT skips a maximal invalid subpart at a time, so each becomes one U+FFFD.
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t here = i;
    if (next_code_point(text, i) < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      // Valid sequences are copied byte for byte, so valid text comes back unchanged.
      out.append(text.substr(here, i - here));
    }
  }
  return out;
}

}  // namespace wendro::proto
