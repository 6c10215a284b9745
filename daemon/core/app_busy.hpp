#pragma once

#include <optional>
#include <string>

#include "daemon/core/state.hpp"

namespace wendro::daemon::core {

/// True when a live job (running, testing, preview, installing) works on the app, or the app
/// is marked busy by an `AppBusyMark`. Call with the state lock held.
bool app_busy(const StateInner& inner, const std::string& app_id);

/// Marks an app busy for as long as it lives, so no job starts on it meanwhile (a rollback
/// holds one from its busy check until it has finished).
///
///   auto mark = AppBusyMark::claim(state, app.id);   // under the lock: check and mark at once
///   if (!mark) return rpc_error(kAppStateForbids, name + " is being changed right now");
///   auto work = [...] { return rollback_app(...); };
///   co_await run_blocking(std::move(work));   // mark released when it goes
class AppBusyMark {
 public:
  /// The mark, or none when the app is busy already.
  static std::optional<AppBusyMark> claim(const StatePtr& state, const std::string& app_id);

  AppBusyMark(AppBusyMark&& other) noexcept;
  AppBusyMark& operator=(AppBusyMark&&) = delete;
  AppBusyMark(const AppBusyMark&) = delete;
  ~AppBusyMark();

 private:
  AppBusyMark(StatePtr state, std::string app_id);
  StatePtr state_;
  std::string app_id_;
};

}  // namespace wendro::daemon::core
