#include "daemon/jobs/job_requests.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "base/log.hpp"
#include "daemon/backends/backend_config.hpp"
#include "daemon/jobs/creation_job.hpp"
#include "daemon/jobs/job_table.hpp"
#include "daemon/jobs/text_scan.hpp"
#include "daemon/registry/app_discovery.hpp"
#include "daemon/registry/app_refs.hpp"
#include "daemon/registry/app_windows.hpp"
#include "proto/json_source.hpp"
#include "proto/manifest_helpers.hpp"
#include "proto/unicode.hpp"

namespace wendro::daemon::jobs {

proto::RpcExpected<core::GenerateResult> start_generate(const core::StatePtr& state,
                                                        const proto::GenerateParams& params) {
  std::string request(proto::trim_white_space(params.request));
  if (request.empty()) return proto::rpc_error(proto::kInvalidParams, "type the name of an app to run");
  if (char_count(request) > kMaxRunRequestChars) {
    return proto::rpc_error(proto::kInvalidParams, "that request is too long");
  }
  std::string app_id = proto::app_slug(request);
  if (registry::find_app(*state, app_id)) {
    auto launched = registry::launch_app(state, app_id);
    if (!launched) return std::move(launched).error();
    return core::GenerateResult{app_id, true, std::nullopt};
  }
  if (auto paused = usage_gate(*state)) return *paused;
  auto admitted = start_job(*state, app_id, core::JobKind::kCreate, request, std::nullopt, std::nullopt);
  if (!admitted) return std::move(admitted).error();
  if (!admitted->token) return core::GenerateResult{app_id, false, admitted->id};
  std::uint64_t id = admitted->id;
  update_job(*state, id, change::NoChange{});
  base::log_line("job " + std::to_string(id) + ": creating " + proto::json_read::quoted(app_id) +
                 " for " + proto::json_read::quoted(request) + " (" +
                 backends::backend_name(state->backend) + ")");
  asio::co_spawn(state->runtime, generation_task(state, id, request, app_id, *admitted->token),
                 asio::detached);
  return core::GenerateResult{app_id, false, id};
}

proto::RpcExpected<std::uint64_t> start_change_job(const core::StatePtr& state,
                                                   const proto::AppInfo& app,
                                                   const proto::MutateParams& params,
                                                   const RebuildInfo& rebuild) {
  if (auto refused = registry::refuse_native(app)) return *refused;
  if (params.kind == proto::JobKind::kChange && proto::trim_white_space(params.text).empty()) {
    return proto::rpc_error(proto::kInvalidParams, "describe the change");
  }
  if (params.kind == proto::JobKind::kCreate) {
    return proto::rpc_error(proto::kInvalidParams, "use apps.generate to create apps");
  }
  if (auto paused = usage_gate(*state)) return *paused;
  std::string request =
      first_chars_of(change_request_text(params.kind, params.text, rebuild.rebuild), kMaxJobRequestChars);
  auto admitted = start_job(*state, app.id, params.kind, request, app.name, app.version);
  if (!admitted) return std::move(admitted).error();
  if (!admitted->token) {
    return proto::rpc_error(proto::kAppStateForbids, app.name + " is already being changed");
  }
  std::uint64_t id = admitted->id;
  update_job(*state, id, change::NoChange{});
  base::log_line("job " + std::to_string(id) + ": " + request + " " + app.id + " (" +
                 backends::backend_name(state->backend) + ")");
  asio::co_spawn(state->runtime,
                 mutation_task(state, app, params, request, *admitted->token, id, rebuild),
                 asio::detached);
  return id;
}

proto::RpcExpected<std::uint64_t> rebuild_on_stock(const core::StatePtr& state,
                                                   const proto::AppInfo& app,
                                                   const std::string& version,
                                                   const std::vector<std::string>& requests) {
  proto::MutateParams params;
  params.id = app.id;
  params.kind = proto::JobKind::kChange;
  params.text = registry::rebuild_request_text(app.name, version, requests);
  return start_change_job(state, app, params, RebuildInfo{std::string("stock"), true, requests});
}

proto::RpcExpected<bool> decide_mutation(core::State& state, std::uint64_t id, bool accept) {
  core::DecisionSender sender;
  {
    auto inner = core::lock_state(state);
    auto it = inner->decisions.find(id);
    if (it == inner->decisions.end()) {
      return proto::rpc_error(proto::kNoSuchJob,
                              "job " + std::to_string(id) + " isn't waiting for a decision");
    }
    sender = std::move(it->second);
    inner->decisions.erase(it);
  }
  if (sender) sender(accept);
  return true;
}

std::string change_request_text(proto::JobKind kind, const std::string& text, bool rebuild) {
  switch (kind) {
    case proto::JobKind::kChange:
      if (rebuild) return "re-apply changes on new stock";
      return "change: " + std::string(proto::trim_white_space(text));
    case proto::JobKind::kRepair:
      return "fix a runtime error";
    default:
      return std::string(proto::job_kind_name(kind));
  }
}

}  // namespace wendro::daemon::jobs
