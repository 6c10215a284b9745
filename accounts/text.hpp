#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::accounts {

/// Splits text into lines: a line ends at a line feed, and a carriage return just before it is
/// dropped. A final line without a line feed counts; the empty text after a final line feed
/// does not.
std::vector<std::string_view> split_lines(std::string_view text);

/// Splits at every occurrence of `separator`, keeping empty fields.
std::vector<std::string_view> split_fields(std::string_view text, char separator);

/// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

/// Removes white space in the Unicode sense at both ends (the text is taken as UTF-8).
std::string_view trim_unicode(std::string_view text);

/// The text after its first double quote up to the next double quote, or up to the end when
/// there is no second one; none when there is no double quote at all. This is how a string
/// value is taken from busctl's printed reply (`o "/org/..."`, `s "/var/lib/..."`).
std::optional<std::string> first_quoted(std::string_view text);

}  // namespace wendro::accounts
