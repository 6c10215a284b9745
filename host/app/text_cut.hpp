#pragma once

#include <string>
#include <string_view>

namespace wendro::host {

/// The first `count` characters (Unicode code points) of UTF-8 text; text that is not valid
/// UTF-8 is cut by bytes where a sequence breaks, never inside a character.
std::string cut_chars(std::string_view text, std::size_t count);

/// Text without surrounding white space (space, tab, line breaks, form feed, vertical tab).
std::string_view trim_space(std::string_view text);

}  // namespace wendro::host
