#include "ctl/ctl_main.hpp"

#include "base/error.hpp"
#include "ctl/command_table.hpp"
#include "ctl/output.hpp"
#include "ctl/rpc_call.hpp"
#include "ctl/sandbox_exec.hpp"
#include "ctl/watch_events.hpp"

namespace wendro::ctl {
namespace {

base::Status run(const std::vector<std::string>& args, const Io& io) {
  WENDRO_TRY_ASSIGN(Plan plan, plan_command(args, PlanInputs{io.in, io.err}));
  switch (plan.kind) {
    case Plan::Kind::kWatch:
      return watch_events(io.out);
    case Plan::Kind::kSandbox: {
      WENDRO_TRY_ASSIGN(std::vector<std::string> wrapper,
                        rpc_call_strings(plan.method, plan.params, io.timeouts));
      return exec_in_sandbox(wrapper, plan.command);
    }
    case Plan::Kind::kCall:
      break;
  }
  WENDRO_TRY_ASSIGN(nlohmann::json result, rpc_call(plan.method, plan.params, io.timeouts));
  return write_all(io.out, pretty_result(result));
}

}  // namespace

int ctl_main(const std::vector<std::string>& args, const Io& io) {
  base::Status status = run(args, io);
  if (status) return 0;
  (void)write_all(io.err, base::error_report(status.error()));
  return 1;
}

}  // namespace wendro::ctl
