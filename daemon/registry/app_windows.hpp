#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/child_process.hpp"
#include "base/result.hpp"
#include "daemon/core/event_records.hpp"
#include "daemon/core/host_entry.hpp"
#include "daemon/core/state.hpp"
#include "proto/manifest_helpers.hpp"
#include "proto/jsonrpc.hpp"
#include "proto/manifest.hpp"
#include "proto/results.hpp"

namespace wendro::daemon::registry {

/// An outer program the host is started through (the smoke test's headless compositor).
struct CommandWrapper {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> envs;  ///< set on the wrapper's process
};

/// What a caller of `start_app_window` supplies.
struct WindowRequest {
  core::HostKind kind;
  std::string app_id;
  std::string package_dir;
  std::string data_folder;
  std::vector<std::string> args;      ///< host arguments after the package folder
  std::vector<std::string> writable;  ///< further folders a sandboxed host may write
  std::optional<CommandWrapper> wrapper;
  bool builtin = false;
};

/// A started host: its token and the process, which the caller owns (dropping it kills the
/// host). The caller calls `forget_host` once the host has ended.
struct StartedWindow {
  std::string token;
  base::Child child;
};

/// The command line and environment a window request starts with.
struct WindowCommand {
  std::vector<std::string> argv;
  /// NAME=VALUE set on top of the daemon's environment.
  std::vector<std::string> env_overrides;
};

/// The script a wrapper runs to bind its own display into the sandbox. It is started with the
/// in-sandbox display path as $0, the number of sandbox options as $1, then those options and
/// the program with its arguments. The bind goes after the options, where no later mount of
/// theirs (the fresh /tmp, the runtime folder) can cover it; the options are moved to the end
/// of the argument list one by one, the bind dropped in after the last.
inline constexpr const char* kWrapperScript =
    "w=\"$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY\"; dst=\"$0\"; n=\"$1\"; shift; i=0; "
    "for a do shift; if [ \"$i\" -eq \"$n\" ]; then set -- \"$@\" --bind \"$w\" \"$dst\"; fi; "
    "set -- \"$@\" \"$a\"; i=$((i + 1)); done; exec bwrap \"$@\"";

/// 32 lower-case hex digits from 16 bytes of /dev/urandom.
base::Result<std::string> new_host_token();

/// The descriptor on which a started host finds its token ("--token-fd 3"). The token never
/// goes into an environment or onto a command line: every process of the sandbox, the page's
/// own included, could read it there and act as the window.
inline constexpr int kHostTokenFd = 3;

/// The command for a request (sandboxed unless `WENDRO_SANDBOX` turns it off). The host reads
/// its token from descriptor `kHostTokenFd`, which the caller passes.
WindowCommand window_command(const core::State& state, const WindowRequest& request);

/// Starts a `wendro-host` for an app: normal window, preview or test run. The host table
/// knows the token before the process starts, so its first `host.hello` cannot miss it.
proto::RpcExpected<StartedWindow> start_app_window(const core::StatePtr& state,
                                                   WindowRequest request);

/// Removes the token from the host table; nothing when the state is gone.
void forget_host(const std::weak_ptr<core::State>& state, const std::string& token);

/// Opens an app: its native program for a built-in app that names one, else its data
/// migrations, a sandboxed window watched until it exits, and its permission requests.
proto::RpcExpected<proto::LaunchResult> launch_app(const core::StatePtr& state, const std::string& id,
                                        const std::optional<core::Intent>& intent = std::nullopt);

/// The program a built-in app starts instead of a window ("firefox-esr", "foot"), decided by
/// its stock manifest when it has one.
std::optional<std::string> native_program(const proto::AppInfo& app);

/// The manifest an app session works with: a built-in app's file access and system
/// permission never go beyond its stock version's.
base::Result<proto::Manifest> session_manifest(const std::string& package_dir, bool builtin);

/// How an ended process is described in log lines: "exit status: 3", "signal: 9 (SIGKILL)",
/// with " (core dumped)" when a core was written.
std::string describe_wait_status(int raw_status);

/// The daemon's environment without the model credentials, for windows that show no app.
std::vector<std::string> environment_without_secrets();

}  // namespace wendro::daemon::registry
