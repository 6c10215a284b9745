#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <asio/awaitable.hpp>

#include "daemon/core/method_table.hpp"
#include "daemon/core/periodic_tasks.hpp"
#include "daemon/core/state.hpp"

namespace wendro::daemon::core {

/// What the subsystems above the core give the daemon's start-up. Every member may be left
/// empty; a missing step is skipped.
struct Startup {
  /// Fills the method table and its hooks once the state exists.
  std::function<void(const StatePtr& state, MethodTable& table)> register_methods;
  /// Removes what jobs of an earlier run left behind (their work folders, change branches and
  /// worktree registrations): no job exists yet, and the numbers start again at 1.
  std::function<void(const StatePtr& state)> clear_job_debris;
  /// Brings the stock apps into their repositories (runs to completion on the runtime thread).
  std::function<void(const StatePtr& state)> sync_stock;
  /// Applies the saved display layout (runs to completion on the runtime thread).
  std::function<void(const StatePtr& state)> restore_saved_layout;
  /// The periodic tasks' pauses (the daemon's own unless a test shortens them).
  PeriodicDelays delays = PeriodicDelays::from_env();
};

/// The start-up steps, the accept loop and the clean-up on SIGTERM or SIGINT. Returns after a
/// signal; an error on a fatal start-up failure.
///
/// The socket is reserved (the lock beside it taken, a listening daemon refused) before any of
/// the user's files is read or written, so a refused daemon changes nothing. On a signal the
/// live jobs end cancelled while the socket stays (their checks talk to the daemon through
/// it); the whole stop takes at most `kStopLimit`.
asio::awaitable<base::Status> daemon_main(Startup startup);

/// From the signal to the end of the process, whatever the clients, jobs and pool work do.
inline constexpr std::chrono::milliseconds kStopLimit{4500};

/// The program's entry: runs `daemon_main` on a single-threaded runtime, then lets the blocking
/// pool's work finish (until the stop's deadline; work still running then is left to the
/// process's end). Prints "Error: ..." with the causes and returns 1 on failure, 0 otherwise.
int run_daemon(Startup startup);

/// The parent directory of the running program's file; an error with the context "locating
/// wendrod" when /proc/self/exe can't be read.
base::Result<std::string> own_directory();

}  // namespace wendro::daemon::core
