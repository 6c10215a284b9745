#pragma once

#include <string>
#include <string_view>

namespace wendro::host::system {

/// Text made safe to place inside Pango markup.
std::string escape_markup(std::string_view text);

}  // namespace wendro::host::system
