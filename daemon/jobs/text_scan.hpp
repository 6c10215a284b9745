#pragma once

// Small UTF-8 scanning steps shared by the reply parser, the prompts and the linter.

#include <cstddef>
#include <string>
#include <string_view>

namespace wendro::daemon::jobs {

/// Decodes the character at `pos` (advancing `pos`); an ill-formed byte reads as U+FFFD.
char32_t next_char(std::string_view text, std::size_t& pos);
/// The number of characters (Unicode scalar values) of well-formed UTF-8 text.
std::size_t char_count(std::string_view text);
/// The text without trailing White_Space.
std::string_view trim_end_white_space(std::string_view text);
/// The text without any "<" or ">".
std::string strip_angle_brackets(std::string_view text);
/// The first `max` characters of the text.
std::string first_chars_of(std::string_view text, std::size_t max);

}  // namespace wendro::daemon::jobs
