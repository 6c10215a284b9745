#pragma once

#include <string_view>

namespace wendro::base {

/// Sets the prefix of every log line ("wendrod", "wendro-host", ...). Call once from main.
void set_program_name(std::string_view name);
std::string_view program_name();

/// Writes "{program}: {line}\n" to standard error in one write, so lines from several
/// threads never interleave.
void log_line(std::string_view line);

}  // namespace wendro::base
