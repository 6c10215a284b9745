#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "host/system/message_stream.hpp"

namespace wendro::host::system {

/// Where the privileged helper is installed; it is started through pkexec.
inline constexpr std::string_view kRootHelperPath = "/usr/libexec/wendroshell/root-helper";

/// The command line of a run: "pkexec", the helper path, then `args` (the verb first).
std::vector<std::string> root_helper_command(const std::vector<std::string>& args);

/// Starts `pkexec` with the helper and `args`, with `input` on its standard input (the null
/// device without one). Returns at once with the run's stream: every output line of both
/// streams, then exactly one `HelperExit`, then the end. The error is the start failure (no
/// message is posted then). The input is wiped from memory once written.
base::Result<MessageStreamPtr> run_root_helper(const std::vector<std::string>& args,
                                               std::optional<std::string> input = std::nullopt);

/// The one line that explains a failed run, from its code and its collected output (each line
/// followed by "\n").
std::string root_helper_error(int code, std::string_view output);

/// Reads `fd` to its end in 8192-byte pieces and posts each line: a line ends at "\n", a "\r"
/// before it is dropped, a last line without "\n" counts. Ill-formed UTF-8 is replaced, so a
/// binary line never leaves the pipe unread (a helper blocked on a full pipe would never exit).
void read_helper_output(int fd, MessageStream& stream);

}  // namespace wendro::host::system
