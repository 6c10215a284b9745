#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace wendro::daemon::backends {

/// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

/// Where the well-formed UTF-8 that starts at `from` ends: the first byte of a broken sequence,
/// or the size of `text`.
std::size_t valid_utf8_prefix(std::string_view text, std::size_t from);

/// Length of the well-formed UTF-8 sequence at `i`, or 0 when the bytes there are not one.
std::size_t utf8_sequence_at(std::string_view text, std::size_t i);

/// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD, one per maximal bad prefix.
std::string utf8_lossy(std::string_view text);

/// The first `count` characters (Unicode scalar values) of a well-formed UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count);

/// Cuts a well-formed UTF-8 text into pieces of `count` characters, the last one shorter.
std::size_t next_piece_end(std::string_view text, std::size_t from, std::size_t count);

/// `text` without ASCII and Unicode white space at both ends.
std::string_view trim(std::string_view text);

/// ASCII lower case; other bytes unchanged.
std::string ascii_lower(std::string_view text);

/// The value of an environment variable when it is set, valid UTF-8 and not empty.
std::optional<std::string> env_text(const char* name);

}  // namespace wendro::daemon::backends
