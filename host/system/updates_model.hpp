#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace wendro::host::system {

/// "Last checked {time}." from the package lists folder's modification time, or
/// "Not checked yet." when it can't be read.
std::string last_checked_text(const std::string& apt_lists);

/// The summary label's markup for `count` waiting updates.
std::string updates_summary_markup(std::size_t count, const std::string& last_checked,
                                   const std::optional<std::string>& note, bool restart_needed);

/// The Install button's label.
std::string install_button_label(std::size_t count);

/// The bold line shown while a verb runs.
std::string update_running_markup(const std::string& verb);

/// The note after a run: red "Couldn't …" on failure, "Updates installed." after an install.
std::optional<std::string> update_finish_note(int code, const std::string& output,
                                              const std::string& verb);

}  // namespace wendro::host::system
