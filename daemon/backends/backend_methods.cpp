#include "daemon/backends/backend_methods.hpp"

#include "daemon/backends/backend_status.hpp"
#include "daemon/backends/claude_setup.hpp"
#include "daemon/core/blocking_pool.hpp"

namespace wendro::daemon::backends {
namespace {

/// The params' `code` as text; missing or not a text counts as empty.
std::string code_param(const nlohmann::json& params) {
  if (!params.is_object()) return {};
  auto it = params.find("code");
  if (it == params.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

asio::awaitable<nlohmann::json> fresh_backend_status(core::StatePtr state) {
  auto work = [state] {
    auto value = to_value(claude_login_status(*state, resolve_backend(state->backend)));
    return value ? std::move(value).value() : nlohmann::json();
  };
  // The call stands apart from the co_await: GCC 12 destroys a by-value argument made inside
  // a co_await expression twice.
  asio::awaitable<nlohmann::json> pending = core::run_blocking(std::move(work));
  co_return co_await std::move(pending);
}

}  // namespace

void register_methods(core::MethodTable& table) {
  // The status of the backend the configuration resolves to; the core's `backend.status` makes
  // its reply and keeps the cache. `claude auth status` may take its whole wait: it runs on the
  // blocking pool, so other connections go on meanwhile and the state lock is never held
  // across it.
  table.hooks.backend_status = [](core::StatePtr state) {
    return fresh_backend_status(std::move(state));
  };
  table.add("settings.claude_setup", core::RunOn::kTask,
            [](const core::Call& call) { return start_claude_setup(call.state); });
  table.add_shell_app_method("settings.claude_code", [](const core::Call& call) {
    return submit_claude_code(call.state, code_param(call.params));
  });
}

}  // namespace wendro::daemon::backends
