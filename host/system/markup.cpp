/*
 * Repairs the text to valid UTF-8 first, because g_markup_escape_text expects that, then copies
 * GLib's result and frees GLib's buffer.
 */
#include "host/system/markup.hpp"

#include <glib.h>

#include "accounts/text.hpp"

namespace wendro::host::system {

std::string escape_markup(std::string_view text) {
  std::string valid = accounts::lossy_utf8(text);
  char* escaped = g_markup_escape_text(valid.data(), static_cast<gssize>(valid.size()));
  std::string result(escaped);
  g_free(escaped);
  return result;
}

}  // namespace wendro::host::system
