#pragma once

#include <string>
#include <string_view>

namespace wendro::base {

/// Sets the prefix of every log line ("wendrod", "wendro-host", ...). Call once from main.
void set_program_name(std::string_view name);
std::string_view program_name();

/// Writes "{program}: {line}\n" to standard error in one write, so lines from several
/// threads never interleave. Control characters in `line` are escaped (`escape_controls`):
/// text from a client or a file can't start a line of its own or drive a terminal.
void log_line(std::string_view line);

/// `text` with every control character written out: line feed, carriage return and tab as
/// "\n", "\r" and "\t", the other C0 characters and DEL as "\x1b" and the like, and the
/// C1 characters (U+0080 to U+009F) as "\u009b" and the like. Everything else is kept as it is.
std::string escape_controls(std::string_view text);

}  // namespace wendro::base
