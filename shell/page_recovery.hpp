#pragma once

// What the shell does when a surface's web process ends (a crash, the memory limit, the
// out-of-memory killer): the page is loaded again in a new process and gets its state when it
// says ready, as at start; a part whose page keeps ending is broken, which leads to safe mode.

#include <string_view>

#include "shell/shell_state.hpp"

namespace wendro::shell {

/// How many ends within `kPageEndWindow` make a part broken ("its page crashed").
inline constexpr std::size_t kPageEndLimit = 3;
inline constexpr auto kPageEndWindow = std::chrono::seconds(60);

/// The surface's web process has ended (`why`: "crashed", ...). Logs it and either loads the
/// page again or, at the limit, declares a part broken; one of the shell's own pages at the
/// limit is left alone (safe mode would bring the same page back).
void recover_page(const StatePtr& state, Surface& surface, std::string_view why);

}  // namespace wendro::shell
