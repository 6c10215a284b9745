#pragma once

#include <string_view>

#include "shell/shell_state.hpp"

namespace wendro::shell {

/// Reads a page message from the surface named `sender`, checks the sender may send it, and
/// acts on it. Never fails outward: bad or refused messages are logged and dropped.
void dispatch_ui_message(const StatePtr& state, std::string_view sender, std::string_view text);

}  // namespace wendro::shell
