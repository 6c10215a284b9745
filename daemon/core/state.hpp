#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "daemon/backends/backend_config.hpp"
#include "daemon/backends/cancel_token.hpp"
#include "daemon/core/event_bus.hpp"
#include "daemon/core/event_records.hpp"
#include "daemon/core/host_entry.hpp"
#include "daemon/core/settings_record.hpp"
#include "daemon/core/usage_info.hpp"
#include "daemon/core/xkb_layouts.hpp"
#include "proto/params.hpp"

namespace wendro::daemon::core {

/// A permission request that waits for `permissions.decide`: the question the shell was asked.
using PendingPermission = PermissionRequest;

/// Hands the user's accept (true) or reject (false) to a job whose preview waits; called at
/// most once, under the state lock, so it must only signal and never block.
using DecisionSender = std::function<void(bool accept)>;

/// Hands a pasted sign-in code to the Claude Code sign-in that waits for it; must only signal.
using CodeSender = std::function<void(std::string code)>;

/// The cached answer of `backend.status`: when it was computed and the reply value.
struct BackendStatusCache {
  std::chrono::steady_clock::time_point at;
  nlohmann::json status;
};

/// The changing part of the daemon state, behind the one state lock. Each field changes only
/// through the operations of the subsystem that owns it (named beside it).
struct StateInner {
  UsageInfo usage;        // usage accounting (core/usage.hpp)
  Settings settings;      // settings (core/settings.hpp)

  // Claude Code set-up (backends).
  std::string setup_state;
  std::string setup_message;
  std::optional<CodeSender> setup_code;

  std::vector<std::uint32_t> signin_browsers;  // open sign-in browser windows (registry)

  // Display layouts (services).
  std::vector<proto::OutputConfig> display_applied;
  std::optional<std::vector<proto::OutputConfig>> display_previous;
  std::uint64_t display_changes = 0;

  /// Emptied by `apply_settings` and `refresh_usage_backend`; filled by `backend.status`.
  std::optional<BackendStatusCache> backend_status;

  /// Started `wendro-host` processes by host token (registry adds, `forget_host` removes).
  std::unordered_map<std::string, HostEntry> hosts;

  /// Per app id, the documents the user opened with it (services).
  std::unordered_map<std::string, std::set<std::string>> opened_documents;

  // Jobs (jobs subsystem writes these; others only read `jobs`).
  std::map<std::uint64_t, DecisionSender> decisions;
  std::map<std::uint64_t, std::chrono::steady_clock::time_point> job_started;
  std::map<std::uint64_t, backends::CancelToken> job_cancel;
  std::map<std::uint64_t, Job> jobs;  // live jobs and the newest finished ones, by id
  std::uint64_t next_job_id = 1;

  // Permission requests (services).
  std::map<std::uint64_t, PendingPermission> permission_requests;
  std::uint64_t last_permission_id = 0;

  std::uint32_t updates = 0;  // waiting package updates (periodic tasks)
  bool model_ready = false;   // whether the backend can run now (periodic tasks)

  /// Apps whose history is being rewritten outside a job (a rollback in progress); `app_busy`
  /// counts them as busy so no job starts on them meanwhile. See core/app_busy.hpp.
  std::set<std::string> busy_apps;
};

class State;

/// Exclusive access to the `StateInner`, released when dropped. Hold it only to read, change or
/// copy fields: no file writes, events, process starts or waits while it is held.
class LockedState {
 public:
  explicit LockedState(const State& state);
  StateInner* operator->() const { return inner_; }
  StateInner& operator*() const { return *inner_; }

 private:
  std::unique_lock<std::mutex> lock_;
  StateInner* inner_;
};

/// The daemon's one shared record, held by `std::shared_ptr` by every task (a watcher that must
/// not keep it alive holds a `std::weak_ptr`). The fixed fields never change after `new_state`
/// and are read without the lock.
class State {
 public:
  std::vector<std::string> apps_path;  // apps search path, in search order
  std::string user_apps_path;          // where new apps are created
  std::string data_path;               // settings.json, usage.json, data/<app id>/ ...
  std::string prompts_path;
  std::string documents_path;
  std::string host_program;                     // wendro-host to start and to recognise
  std::string xkb_rules_path{kXkbRulesDir};     // the system's list of keyboard layouts
  std::array<std::string, 2> sibling_programs;  // wendro-shell, wendroctl beside wendrod
  backends::Backend backend;
  std::shared_ptr<EventBus> events;
  /// The runtime thread's executor, for work that must be started on it (set by start-up).
  asio::any_io_executor runtime;
  /// Set once the daemon was told to stop: every job ends cancelled at its next step, its
  /// checks included, where a user's cancel would let them run on.
  backends::CancelToken stopping;

  /// Serialises whole `apply_settings` calls (checks, store, save, events). Always taken before
  /// the state lock, never while it is held.
  std::mutex settings_mu;

 private:
  friend class LockedState;
  mutable std::mutex mu_;
  mutable StateInner inner_;
};

using StatePtr = std::shared_ptr<State>;

/// Builds the state: reads usage.json and settings.json from the data directory (falling back to
/// the empty account and the default settings without a word), sets the account's backend and
/// model, works out the documents folder, and makes the event bus. Writes nothing.
StatePtr new_state(std::vector<std::string> apps_path, std::string user_apps_path,
                   std::string data_path, std::string prompts_path, std::string host_program,
                   std::array<std::string, 2> sibling_programs, backends::Backend backend);

inline LockedState lock_state(const State& state) { return LockedState(state); }

/// The app's own data folder: {data_path}/data/{app id}. Nothing is created or tested.
std::string app_data_dir(const State& state, const std::string& app_id);

/// Sends an event on the state's bus; callable from any thread.
inline void emit_event(const State& state, Event event) {
  state.events->send(std::move(event));
}

}  // namespace wendro::daemon::core
