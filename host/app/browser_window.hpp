#pragma once

#include <string>

#include "base/result.hpp"

namespace wendro::host::app {

/// The sign-in browser: one window on `url`, with the pop-ups its page opens, until the main
/// window closes. Talks to nobody.
base::Status browser_main(const std::string& url);

}  // namespace wendro::host::app
