#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wendro::greeter {

/// How a program ended, in the platform's words: "exit status: 1", or for a signal
/// "signal: 9 (SIGKILL)", with " (core dumped)" when a core was written. `raw` is the status
/// from waitpid.
std::string exit_status_text(int raw);

/// The word for a verb in messages: "shut down" for "poweroff", "restart" for "reboot", else
/// the verb itself.
std::string_view power_action_word(std::string_view verb);

/// Whether the Suspend button is offered: never on a virtual machine (systemd-detect-virt
/// --quiet exits 0); otherwise exactly when login1's CanSuspend answers s "yes".
bool probe_power();

/// Runs `systemctl --check-inhibitors=no VERB` and waits. None on success, else the message for
/// the user: "couldn't run systemctl: {}", "Couldn't {}: {}" with systemctl's first non-empty
/// stderr line trimmed, or "systemctl {} failed ({})" with the exit status.
std::optional<std::string> run_power_action(const std::string& verb);

}  // namespace wendro::greeter
