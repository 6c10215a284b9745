#pragma once

// Switching outputs on and off through the compositor's output-power protocol (the session's
// `wlopm` stand-in).

#include <string>

#include "base/result.hpp"

namespace wendro::shell {

/// Sets every output named `name` ("*" for all) on or off; waits for the compositor to
/// confirm each. Fails when no output matches or the compositor refuses.
base::Status set_output_power(const std::string& name, bool on);

/// The `wlopm` command line: "--on NAME" or "--off NAME". The exit status.
int wlopm_main(int argc, char** argv);

}  // namespace wendro::shell
