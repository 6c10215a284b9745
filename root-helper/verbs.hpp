#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "root-helper/helper_context.hpp"

namespace wendro::root_helper {

/// Runs one verb with its arguments; `input` is the helper's whole standard input when the
/// verb reads one. The error is the line written for the user.
base::Status run_verb(const HelperContext& context, const std::vector<std::string>& args,
                      std::string input);

/// Whether the verb reads a password from standard input.
bool verb_reads_input(const std::string& verb);

/// The apt-get options that keep dpkg from asking about a changed configuration file: its
/// standard input is the null device, so a question would stop it.
std::vector<std::string> apt_get_command(const HelperContext& context,
                                         std::vector<std::string> args);

}  // namespace wendro::root_helper
