#include "daemon/core/dispatcher.hpp"

#include <exception>

#include "daemon/core/access_rules.hpp"
#include "daemon/core/blocking_pool.hpp"
#include "daemon/core/host_process.hpp"
#include "daemon/core/value_release.hpp"
#include "proto/params.hpp"

namespace wendro::daemon::core {
namespace {

// GCC 12 destroys an aggregate or a lambda built inside a `co_await` expression twice, so every
// such argument below is a named local moved into the call.

using proto::rpc_error;
using proto::RpcResult;

RpcResult no_method(const std::string& name) {
  return rpc_error(proto::kMethodNotFound, "no method " + name);
}

RpcResult unknown_window() { return rpc_error(proto::kNotPermitted, "unknown window"); }

// A failed task is answered with its text; the connection and the daemon go on.
RpcResult task_failure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return rpc_error(proto::kInternalError, e.what());
  } catch (...) {
    return rpc_error(proto::kInternalError, "the task failed");
  }
}

asio::awaitable<RpcResult> run_handler(const MethodHandler& handler, Call call) {
  std::exception_ptr failure;
  try {
    if (handler.async) co_return co_await handler.async(std::move(call));
    if (handler.run_on == RunOn::kPool) {
      // The params are freed on the pool too.
      auto work = [sync = handler.sync, call = std::move(call)]() mutable {
        RpcResult result = sync(call);
        nlohmann::json().swap(call.params);
        return result;
      };
      co_return co_await run_blocking(std::move(work));
    }
    RpcResult result = handler.sync(call);
    co_await release_value(std::move(call.params));
    co_return result;
  } catch (...) {
    failure = std::current_exception();
  }
  co_return task_failure(failure);
}

std::optional<std::string> text_member(const nlohmann::json& params, const char* key,
                                       size_t array_index) {
  const nlohmann::json* value = nullptr;
  if (params.is_object()) {
    auto it = params.find(key);
    if (it != params.end()) value = &*it;
  } else if (params.is_array() && params.size() > array_index) {
    value = &params[array_index];
  }
  if (value && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

// A window frame acts only for the window whose token it holds: whatever `id` it sends is
// dropped, so the app is found from the token alone.
nlohmann::json drop_app_id(nlohmann::json params) {
  if (params.is_object()) {
    params.erase("id");
  } else if (params.is_array() && !params.empty()) {
    params[0] = nullptr;
  }
  return params;
}

std::optional<std::uint64_t> job_id_member(const nlohmann::json& params) {
  const nlohmann::json* value = nullptr;
  if (params.is_object()) {
    auto it = params.find("id");
    if (it != params.end()) value = &*it;
  } else if (params.is_array() && !params.empty()) {
    value = &params[0];
  }
  if (value && value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value && value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

bool is_settings_app(const CallerKind& caller) {
  return caller.is_app() && caller.session->builtin &&
         caller.session->manifest.permissions.system && !caller.session->host.under_test();
}

}  // namespace

namespace {

asio::awaitable<RpcResult> dispatch_named(StatePtr state, const MethodTable& methods,
                                          CallerKind& caller, proto::Request& request) {
  const std::string& method = request.method;
  // Moved, never copied, into the handler: a request's params may be a whole file.
  nlohmann::json& params = request.params;
  const Hooks& hooks = methods.hooks;

  if (method == "settings.claude_setup") {
    if (!caller.is_shell() && !is_settings_app(caller)) {
      co_return rpc_error(proto::kNotPermitted, "only the Settings app can set up Claude Code");
    }
    const MethodHandler* handler = methods.find(method);
    if (!handler) co_return no_method(method);
    Call call{state, caller, method, nlohmann::json()};
    co_return co_await run_handler(*handler, std::move(call));
  }

  if (method == "net.fetch") {
    if (!caller.is_app()) co_return rpc_error(proto::kNotPermitted, "net.fetch is for apps");
    if (caller.session->host.under_test()) {
      co_return rpc_error(proto::kNotPermitted, "no network while testing a new version");
    }
    if (!hooks.fetch || !hooks.effective_grants) co_return no_method(method);
    auto session = caller.session;
    Grants grants = hooks.effective_grants(*state, session->app_id, session->builtin,
                                           session->manifest);
    std::exception_ptr failure;
    try {
      auto work = [fetch = hooks.fetch, session, fetch_params = std::move(params),
                   network = std::move(grants.network)]() mutable {
        auto result = fetch(session->app_id, fetch_params, network);
        nlohmann::json().swap(fetch_params);
        return result;
      };
      co_return co_await run_blocking(std::move(work));
    } catch (...) {
      failure = std::current_exception();
    }
    co_return task_failure(failure);
  }

  if (method == "host.hello") {
    if (!hooks.host_hello) co_return no_method(method);
    // The window's later frame calls come from this same process; it may be one whose program
    // file the kernel won't show (see identify_peer).
    auto token = params.is_object() ? text_member(params, "token", 0) : std::nullopt;
    if (token && caller.pid > 0) {
      note_host_process(*state, *token, caller.pid);
    }
    auto hello = hooks.host_hello(state, params);
    if (!hello) co_return std::move(hello).error();
    auto session = std::make_shared<const AppSession>(std::move(hello).value());
    Grants grants;
    if (hooks.effective_grants) {
      grants = hooks.effective_grants(*state, session->app_id, session->builtin,
                                      session->manifest);
    }
    bool model_ready = lock_state(*state)->model_ready;
    nlohmann::json reply = nlohmann::json::object();
    reply["app_id"] = session->app_id;
    reply["builtin"] = session->builtin;
    reply["grants"] = grants_to_value(grants);
    reply["model_ready"] = model_ready;
    const int pid = caller.pid;
    caller = CallerKind::app(std::move(session));
    caller.pid = pid;
    co_return reply;
  }

  if (hooks.is_app_method && hooks.is_app_method(method)) {
    if (caller.is_app()) {
      if (!hooks.dispatch_app_method) co_return no_method(method);
      std::exception_ptr failure;
      try {
        auto work = [dispatch = hooks.dispatch_app_method, state, session = caller.session,
                     method, app_params = std::move(params)]() mutable {
          auto result = dispatch(state, *session, method, app_params);
          // A stored value may be large: it is freed here, on the pool.
          nlohmann::json().swap(app_params);
          return result;
        };
        co_return co_await run_blocking(std::move(work));
      } catch (...) {
        failure = std::current_exception();
      }
      co_return task_failure(failure);
    }
    if (caller.is_shell()) {
      if (const SyncHandler* handler = methods.find_shell_app_method(method)) {
        MethodHandler task{RunOn::kTask, *handler, nullptr};
        Call call{state, caller, method, std::move(params)};
        co_return co_await run_handler(task, std::move(call));
      }
    }
    co_return rpc_error(proto::kNotPermitted, "app methods need host.hello first");
  }

  std::optional<Access> access = access_rule(method);
  if (!access || *access == Access::kSpecial) co_return no_method(method);
  if (*access == Access::kShell) {
    if (auto refused = require_shell(caller)) co_return std::move(*refused);
  } else if (*access == Access::kFrame) {
    if (auto refused = require_frame(caller)) co_return std::move(*refused);
  }
  const MethodHandler* handler = methods.find(method);
  if (!handler) co_return no_method(method);

  if (caller.is_frame()) {
    if (method == "apps.mutate") {
      // The parameter record is read first, so a bad record reads as such from a frame too.
      auto record = proto::read_params<proto::MutateParams>(params);
      if (!record) co_return std::move(record).error();
      if (!record->token) {
        co_return rpc_error(proto::kInvalidParams, "a window token is required");
      }
      params = drop_app_id(std::move(params));
    } else if (method == "apps.reset" || method == "apps.history" || method == "apps.rollback") {
      params = drop_app_id(std::move(params));
    } else if (method == "mutation.accept" || method == "mutation.reject") {
      // A frame decides only for the preview window it is: its token must name that job's
      // preview in the host table.
      auto job = job_id_member(params);
      if (job) {
        auto token = text_member(params, "token", 1);
        bool own_preview = false;
        if (token) {
          auto inner = lock_state(*state);
          auto it = inner->hosts.find(*token);
          own_preview = it != inner->hosts.end() &&
                        it->second.kind == HostKind::preview(*job);
        }
        if (!own_preview) co_return unknown_window();
      }
    }
  }
  Call call{state, caller, method, std::move(params)};
  co_return co_await run_handler(*handler, std::move(call));
}

}  // namespace

asio::awaitable<RpcResult> dispatch_request(StatePtr state, const MethodTable& methods,
                                            CallerKind& caller, proto::Request request) {
  RpcResult result = co_await dispatch_named(std::move(state), methods, caller, request);
  // What no handler took (the params of a refused or unknown call) goes the same way.
  co_await release_value(std::move(request.params));
  co_return result;
}

}  // namespace wendro::daemon::core
