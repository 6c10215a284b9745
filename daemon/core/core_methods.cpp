/*
 * Answers the daemon's built-in calls by reading the shared state or by turning a request into an
 * event. register_core_methods fills the method table at start-up, and its handlers then run once
 * per call. Params arrive as untyped JSON, so the helpers reduce them to checked text before an
 * event is emitted; bad input becomes an invalid-params error and emits nothing. The backend check
 * is the one handler that suspends, and it keeps its result in the state for later calls.
 */
#include "daemon/core/core_methods.hpp"

#include <unistd.h>

#include <array>

#include "daemon/core/backend_status.hpp"
#include "proto/results.hpp"

namespace wendro::daemon::core {
namespace {

using proto::rpc_error;
using proto::RpcResult;

// Params that are no object, a missing key and a value that is no string all give empty text, so
// callers can't tell these from an empty string that was sent.
std::string text_param(const nlohmann::json& params, const char* key) {
  if (!params.is_object()) return {};
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// With `checked` false, `choices` is not consulted and whatever text the caller gave as argument
// goes into the event.
struct SessionRule {
  std::string_view cmd;
  bool checked;
  std::vector<std::string_view> choices;
};

const std::array<SessionRule, 4>& session_rules() {
  static const std::array<SessionRule, 4> rules = {{
      {"lock", false, {}},
      {"volume", true, {"up", "down", "mute"}},
      {"power-menu", false, {}},
      {"brightness", true, {"up", "down"}},
  }};
  return rules;
}

}  // namespace

// The cut falls where the character after the last kept one starts, so no multi-byte character is
// split. For "é!" (bytes C3 A9 21) and a max of 1, the loop passes A9 as a continuation byte and
// stops at index 2, returning both bytes of "é".
std::string first_chars(const std::string& text, std::size_t max) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each scalar value starts with a byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == max) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

RpcResult shell_notify(const State& state, const nlohmann::json& params) {
  std::string title = first_chars(text_param(params, "title"), 120);
  if (title.empty()) return rpc_error(proto::kInvalidParams, "notify needs a title");
  std::string body = first_chars(text_param(params, "body"), 500);
  emit_event(state, NotificationEvent{Notification{"system", "System", "\u2699\uFE0F",
                                                   std::move(title), std::move(body)}});
  return nlohmann::json(true);
}

RpcResult session_command(const State& state, const nlohmann::json& params) {
  std::string cmd = text_param(params, "cmd");
  const SessionRule* rule = nullptr;
  for (const auto& r : session_rules()) {
    if (r.cmd == cmd) rule = &r;
  }
  if (!rule) return rpc_error(proto::kInvalidParams, "unknown session command " + cmd);
  // An argument that is no string counts as absent: a checked command then fails, an unchecked one
  // is sent without it.
  std::optional<std::string> arg;
  if (params.is_object()) {
    auto it = params.find("arg");
    if (it != params.end() && it->is_string()) arg = it->get<std::string>();
  }
  // For example, "volume" with "left" fails with: volume takes one of ["up", "down", "mute"].
  if (rule->checked) {
    bool ok = false;
    for (auto choice : rule->choices) ok = ok || (arg && *arg == choice);
    if (!ok) {
      std::string list = "[";
      for (std::size_t i = 0; i < rule->choices.size(); ++i) {
        if (i) list += ", ";
        list += "\"" + std::string(rule->choices[i]) + "\"";
      }
      list += "]";
      return rpc_error(proto::kInvalidParams, cmd + " takes one of " + list);
    }
  }
  emit_event(state, SessionEvent{std::move(cmd), std::move(arg)});
  return nlohmann::json{{"ok", true}};
}

void register_core_methods(MethodTable& table) {
  table.add("ping", RunOn::kTask, [](const Call&) -> RpcResult {
    // The answer never changes within one daemon: built once, not a system call per ping.
    static const RpcResult answer = [] {
      proto::PingResult ping;
      ping.pid = static_cast<std::uint32_t>(::getpid());
      return proto::result_value(ping);
    }();
    return answer;
  });
  table.add("jobs.list", RunOn::kTask, [](const Call& call) -> RpcResult {
    std::vector<Job> jobs;
    {
      // The jobs are copied under the lock and turned into JSON after this block has released it,
      // so a long list doesn't keep others from the state.
      auto inner = lock_state(*call.state);
      for (const auto& [id, job] : inner->jobs) jobs.push_back(job);
    }
    nlohmann::json out = nlohmann::json::array();
    for (const Job& job : jobs) out.push_back(job_to_value(job));
    return out;
  });
  table.add("usage.get", RunOn::kTask, [](const Call& call) -> RpcResult {
    // The lock is a temporary that lasts to the end of this statement, long enough for the copy.
    UsageInfo usage = lock_state(*call.state)->usage;
    return usage_to_value(usage);
  });
  // The handler only supplies the reply; the connection subscribes itself once that reply is
  // queued, going by the method's name.
  table.add("events.subscribe", RunOn::kTask,
            [](const Call&) -> RpcResult { return nlohmann::json(true); });
  table.add("session.command", RunOn::kTask,
            [](const Call& call) { return session_command(*call.state, call.params); });
  // The table outlives every call (start-up keeps it for the daemon's life), so the handler
  // reads the hook at call time: the model backends may set it after this registration.
  const MethodTable* methods = &table;
  table.add_async("backend.status", [methods](Call call) -> asio::awaitable<RpcResult> {
    StatePtr state = call.state;
    // A cached status is answered before the hook is looked at, so no new check runs.
    if (auto cached = cached_backend_status(*state)) co_return std::move(*cached);
    // Only the model backends can check a backend; a daemon without them has no such method.
    if (!methods->hooks.backend_status) {
      co_return rpc_error(proto::kMethodNotFound, "no method " + call.method);
    }
    // Plain statements, the call apart from the co_await: GCC 12 miscompiles both otherwise.
    asio::awaitable<nlohmann::json> pending = methods->hooks.backend_status(state);
    nlohmann::json resolved = co_await std::move(pending);
    nlohmann::json status = finish_backend_status(*state, std::move(resolved));
    store_backend_status(*state, status);
    co_return status;
  });
  table.add_shell_app_method("notify",
                             [](const Call& call) { return shell_notify(*call.state, call.params); });
}

}  // namespace wendro::daemon::core
