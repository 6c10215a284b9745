#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wendro::base {

/// Sets the prefix of every log line ("wendrod", "wendro-host", ...). Call once from main.
void set_program_name(std::string_view name);
std::string_view program_name();

/// A log line holds at most this many bytes after its prefix, once escaped.
inline constexpr std::size_t kMaxLogLine = 2048;

/// Writes "{program}: {line}\n" to standard error in one write, so lines from several
/// threads never interleave. Control characters in `line` are escaped (`escape_controls`):
/// text from a client or a file can't start a line of its own or drive a terminal. A line
/// longer than `kMaxLogLine` once escaped is cut there, followed by "… ({n} bytes)" with the
/// length of the whole line, so no text can make the log large.
void log_line(std::string_view line);

/// `text` when it is at most `max` bytes long; otherwise its first bytes (whole characters,
/// at most `max` bytes) followed by "… ({n} bytes)", n the whole text's length: how a log line
/// shows a client's text (a method name, an id, a value a message echoes).
std::string shortened(std::string_view text, std::size_t max);

/// `text` with every control character written out: line feed, carriage return and tab as
/// "\n", "\r" and "\t", the other C0 characters and DEL as "\x1b" and the like, and the
/// C1 characters (U+0080 to U+009F) as "\u009b" and the like. Everything else is kept as it is.
std::string escape_controls(std::string_view text);

}  // namespace wendro::base
