#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace wendro::proto::json_read {

/// Where in a JSON text the bytes outside string contents pass `limit`, or none. Those bytes
/// (white space aside) are what building a value costs memory for, element by element, while a
/// string's contents cost about their own length; so this bounds the cost of reading a text
/// before any of it is built. Only quotes and backslashes are looked at inside strings, and
/// nothing is checked: a text that is not JSON is left for the reader to refuse.
std::optional<std::size_t> structure_passes(std::string_view text, std::size_t limit);

}  // namespace wendro::proto::json_read
