#pragma once

#include <string>

#include "base/result.hpp"

namespace wendro::ctl {

/// Asks for the API key on `err` and reads one line from `in`, trimmed of white space at both
/// ends; end of input gives the empty key. When `in` is a terminal the key is not echoed:
/// echo is off while the line is read and comes back on every way out, a SIGINT, SIGTERM or
/// SIGHUP included (the terminal is restored, then the signal takes its usual course), and a
/// line end goes to `err` after the line.
base::Result<std::string> read_api_key(int in, int err);

}  // namespace wendro::ctl
