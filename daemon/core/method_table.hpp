#pragma once

// How the daemon's subsystems plug their methods into the dispatcher.
//
// The dispatcher (core/dispatcher.hpp) owns the access rule of every method name (which caller
// classes may call it) and the rules that depend on the caller (a window frame acts only
// through its own window token). The handler bodies belong to the subsystems, which register
// them at start-up from `daemon_main`:
//
//   namespace wendro::daemon::registry {
//   void register_methods(core::MethodTable& table) {
//     table.add("apps.list", core::RunOn::kTask, [](const core::Call& call) -> proto::RpcResult {
//       return list_apps_value(*call.state);
//     });
//     table.add("apps.history", core::RunOn::kPool, ...);   // runs on the blocking pool
//   }
//   }
//
// A handler sees the caller class only after the dispatcher has checked it. It reads its own
// parameter record from `call.params` (the dispatcher has already read and checked the records
// its own rules need). A name that is registered but has no access rule in the dispatcher is
// refused at registration (logged), so no method ever runs without a rule; a name with a rule
// but no handler yet answers -32601 "no method {name}".
//
// Three kinds of handlers:
//   kTask  runs on the runtime thread inside the connection's task; holds up every other
//          connection while it runs, so keep it short (or use an async handler).
//   kPool  runs on the blocking pool while the connection waits; an exception it throws is
//          answered with -32603 and the exception's text.
//   async  a coroutine on the runtime thread; may co_await child processes, timers, or
//          `run_blocking` (core/blocking_pool.hpp) for steps of its own.
//
// Besides the table rows, a few hooks are not methods of their own but steps of the
// dispatcher's routing (the app services' `host_hello`, `is_app_method`,
// `dispatch_app_method`, `effective_grants`, and the network fetch); see `Hooks` below.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "daemon/core/app_session.hpp"
#include "daemon/core/caller_kind.hpp"
#include "daemon/core/event_records.hpp"
#include "daemon/core/state.hpp"
#include "proto/jsonrpc.hpp"

namespace wendro::daemon::core {

enum class RunOn { kTask, kPool };

/// One call as a handler sees it.
struct Call {
  StatePtr state;
  CallerKind caller;
  std::string method;
  nlohmann::json params;  ///< null when the request had none
};

using SyncHandler = std::function<proto::RpcResult(const Call& call)>;
using AsyncHandler = std::function<asio::awaitable<proto::RpcResult>(Call call)>;

struct MethodHandler {
  RunOn run_on = RunOn::kTask;
  SyncHandler sync;    ///< set for kTask and kPool handlers
  AsyncHandler async;  ///< set for coroutine handlers (then `sync` is empty)
};

/// The network fetch of `net.fetch`, once the dispatcher has checked the caller: the app id
/// (for the log line), the request's params and the app's granted host patterns. It runs on the
/// blocking pool.
using FetchHook = std::function<proto::RpcResult(const std::string& app_id,
                                                 const nlohmann::json& params,
                                                 const std::vector<std::string>& granted)>;

/// Steps of the dispatcher's routing that other subsystems provide.
struct Hooks {
  /// `host.hello`: the session for the params' `token`, or -32007 "unknown host token".
  std::function<proto::RpcExpected<AppSession>(const StatePtr& state, const nlohmann::json& params)>
      host_hello;
  /// The app's effective grants (what the manifest asks, intersected with grants.json).
  std::function<Grants(const State& state, const std::string& app_id, bool builtin,
                       const proto::Manifest& manifest)>
      effective_grants;
  /// True for the SDK's method names (storage.*, files.*, documents.*, intents.*, notify,
  /// theme.get, the Settings app's settings.* names).
  std::function<bool(std::string_view method)> is_app_method;
  /// The SDK dispatcher of app sessions; run on the blocking pool.
  std::function<proto::RpcResult(const StatePtr& state, const AppSession& session,
                                 const std::string& method, nlohmann::json params)>
      dispatch_app_method;
  FetchHook fetch;
  /// The status of the backend the configuration resolves to, worked out afresh (the value of
  /// a `BackendStatus`); the core makes the reply from it and keeps the 20 s cache. Empty:
  /// `backend.status` answers -32601.
  std::function<asio::awaitable<nlohmann::json>(StatePtr state)> backend_status;
};

class MethodTable {
 public:
  /// Registers a kTask or kPool handler. A second registration of one name replaces the first.
  void add(std::string name, RunOn run_on, SyncHandler handler);
  /// Registers a coroutine handler (runs on the runtime thread, may await).
  void add_async(std::string name, AsyncHandler handler);
  /// The shell's own handlers of four app method names (notify, settings.get, settings.set,
  /// settings.claude_code): an app session's call of these goes to the SDK dispatcher instead.
  void add_shell_app_method(std::string name, SyncHandler handler);

  const MethodHandler* find(std::string_view name) const;
  const SyncHandler* find_shell_app_method(std::string_view name) const;

  Hooks hooks;

 private:
  std::map<std::string, MethodHandler, std::less<>> methods_;
  std::map<std::string, SyncHandler, std::less<>> shell_app_methods_;
};

}  // namespace wendro::daemon::core
