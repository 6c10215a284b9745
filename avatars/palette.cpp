/*
 * Derives the colour index and the letter of a picture-less avatar from the display name alone, so
 * both are repeatable without any stored state.
 */
#include "avatars/palette.hpp"

#include <glib.h>

#include <cstdint>
#include <memory>

namespace wendro::avatars {
namespace {

/// A letter or a number in the Unicode sense (letters, and decimal, letter and other numbers).
bool is_alphanumeric(gunichar c) {
  if (g_unichar_isalpha(c)) return true;
  switch (g_unichar_type(c)) {
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::size_t initial_colour(std::string_view display_name) {
  std::uint32_t h = 5381;
  // For "A" this is 5381 * 33 = 177573, xor 65 = 177636, which modulo 8 is 4. An empty name keeps
  // 5381 and gets 5.
  for (unsigned char b : display_name) h = (h * 33) ^ b;
  return h % kInitialPalette.size();
}

std::string avatar_initial(std::string_view display_name) {
  const char* p = display_name.data();
  const char* end = p + display_name.size();
  while (p < end) {
    // The result is -1 for an invalid sequence and -2 for one cut off by the end of the name.
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      ++p;  // not UTF-8: skip the byte
      continue;
    }
    const char* next = g_utf8_next_char(p);
    if (is_alphanumeric(c)) {
      // Only this one character is passed on, so " (bob)" gives "B".
      std::unique_ptr<gchar, decltype(&g_free)> upper(
          g_utf8_strup(p, static_cast<gssize>(next - p)), g_free);
      return upper ? std::string(upper.get()) : std::string(p, next);
    }
    p = next;
  }
  return "?";
}

}  // namespace wendro::avatars
