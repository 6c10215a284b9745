#pragma once

// The Unicode rules the library needs, from ICU: White_Space, full lower-casing, UTF-8.

#include <string>
#include <string_view>
#include <vector>

namespace wendro::proto {

/// Is the code point White_Space?
bool is_white_space(char32_t c);
/// The text without White_Space at both ends (invalid UTF-8 is left as it stands).
std::string_view trim_white_space(std::string_view text);
/// The words of the text between runs of White_Space.
std::vector<std::string_view> split_white_space(std::string_view text);
/// Full Unicode lower-casing, without a locale ("ẞ" -> "ß", "İ" -> "i̇").
std::string to_lower_full(std::string_view text);
/// Is the text valid UTF-8?
bool is_valid_utf8(std::string_view text);
/// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace wendro::proto
