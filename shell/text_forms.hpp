#pragma once

// The forms in which the shell quotes texts in its log lines and page messages: cuts counted in
// characters (never splitting one), and the quoted, escaped form of a text or of an optional
// value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wendro::shell {

/// The first `count` characters of UTF-8 text (the whole text when it is shorter). Bytes that
/// are not UTF-8 count as one character each.
std::string cut_chars(std::string_view text, std::size_t count);

/// The text in double quotes with quotes, backslashes and control characters escaped
/// ("\n", "\r", "\t", "\0", others as "\u{7f}").
std::string debug_quoted(std::string_view text);

/// "Some(\"x\")" for a text, "None" without one.
std::string debug_optional(const std::optional<std::string>& text);

/// "Some(7)" for a number, "None" without one.
std::string debug_optional(const std::optional<std::uint64_t>& number);

}  // namespace wendro::shell
