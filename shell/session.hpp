#pragma once

// Session commands (lock, log out, suspend, restart, shut down), whether suspend is offered,
// and who is logged in. Everything goes through outside programs.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace wendro::shell {

/// Starts a program without waiting (standard input and output on the null device) and reaps
/// it on a short thread. Logs "{action}" on success; "couldn't {action}: {error}" otherwise.
std::optional<std::string> spawn_detached(const std::string& action,
                                          std::vector<std::string> argv);

/// Runs one session action; the error text, or none on success. "suspend" locks first and
/// waits up to 5 s for the lock command (on the main loop, never blocking it) so the screen
/// comes back locked; `done` then gets the outcome of the suspend itself.
void run_session_action(const std::string& action,
                        std::function<void(std::optional<std::string>)> done);

/// Whether suspend is offered: never inside a virtual machine; else login1's CanSuspend.
bool can_suspend();

/// {name, real_name, picture}: the user, the full name of the first passwd line naming them,
/// and the account picture as a data URL (1 B to 1 MiB; PNG or else JPEG), or null.
nlohmann::json user_identity(const std::string& passwd_path = "/etc/passwd",
                             const std::string& icons_dir = "/var/lib/AccountsService/icons");

/// The data URL of a picture file, or none when it is unreadable, empty or above 1 MiB.
std::optional<std::string> picture_data_url(const std::string& path);

}  // namespace wendro::shell
