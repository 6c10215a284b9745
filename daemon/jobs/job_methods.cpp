#include "daemon/jobs/job_methods.hpp"

#include "daemon/jobs/job_requests.hpp"
#include "daemon/jobs/job_table.hpp"
#include "daemon/registry/app_refs.hpp"
#include "proto/params.hpp"
#include "proto/unicode.hpp"

namespace wendro::daemon::jobs {
namespace {

using core::Call;
using proto::rpc_error;
using proto::RpcResult;

RpcResult generate(const Call& call) {
  auto params = proto::read_params<proto::GenerateParams>(call.params);
  if (!params) return std::move(params).error();
  auto result = start_generate(call.state, params.value());
  if (!result) return std::move(result).error();
  return core::generate_result_to_value(result.value());
}

RpcResult mutate(const Call& call) {
  auto params = proto::read_params<proto::MutateParams>(call.params);
  if (!params) return std::move(params).error();
  auto app = registry::resolve_app_ref(*call.state, call.caller, params->id, params->token);
  if (!app) return std::move(app).error();
  auto id = start_change_job(call.state, app.value(), params.value(), RebuildInfo{});
  if (!id) return std::move(id).error();
  return nlohmann::json{{"job", id.value()}};
}

RpcResult cancel(const Call& call) {
  auto params = proto::read_params<proto::JobParams>(call.params);
  if (!params) return std::move(params).error();
  auto done = cancel_job(*call.state, params->id);
  if (!done) return std::move(done).error();
  return nlohmann::json(true);
}

RpcResult decide(const Call& call) {
  auto params = proto::read_params<proto::JobParams>(call.params);
  if (!params) return std::move(params).error();
  // A window frame decides only for the preview it shows: its own token must be that window's.
  if (call.caller.is_frame()) {
    auto token = call.params.is_object() ? call.params.find("token") : call.params.end();
    auto expected = preview_token(params->id);
    if (!call.params.is_object() || token == call.params.end() || !token->is_string() ||
        !expected || token->get<std::string>() != *expected) {
      return rpc_error(proto::kNoSuchJob,
                       "job " + std::to_string(params->id) + " isn't waiting for a decision");
    }
  }
  auto done = decide_mutation(*call.state, params->id, call.method == "mutation.accept");
  if (!done) return std::move(done).error();
  return nlohmann::json(true);
}

}  // namespace

void register_job_methods(core::MethodTable& table) {
  registry::set_rebuild_on_stock(rebuild_on_stock);
  table.add("apps.generate", core::RunOn::kTask, generate);
  table.add("apps.mutate", core::RunOn::kTask, mutate);
  table.add("jobs.cancel", core::RunOn::kTask, cancel);
  table.add("mutation.accept", core::RunOn::kTask, decide);
  table.add("mutation.reject", core::RunOn::kTask, decide);
}

}  // namespace wendro::daemon::jobs
