#include "daemon/jobs/model_call.hpp"

#include <asio/post.hpp>

#include "daemon/backends/backend_config.hpp"
#include "daemon/backends/model_round.hpp"
#include "daemon/core/blocking_pool.hpp"
#include "daemon/core/usage.hpp"
#include "daemon/jobs/job_table.hpp"
#include "daemon/jobs/reply_applier.hpp"

namespace wendro::daemon::jobs {
namespace {

constexpr auto kProgressEvery = std::chrono::milliseconds(200);

void report_reply_progress(const ReplyApplier& applier, core::State& state, std::uint64_t id) {
  ReplyProgress p = applier.progress();
  update_job(state, id, change::Progress{p.chars, p.name, p.files, p.current_file});
}

struct RoundRun {
  backends::RoundOutcome outcome;
  std::optional<std::string> apply_error;
  std::shared_ptr<ReplyApplier> applier;
};

}  // namespace

asio::awaitable<ModelCallResult> model_round(ModelCall call) {
  auto [model, effort] = core::job_model_settings(*call.state);
  backends::ModelRequest request{model, effort, call.system, call.user};
  auto applier = std::make_shared<ReplyApplier>(call.folder, call.allow_delete);
  core::StatePtr state = call.state;
  std::uint64_t id = call.job_id;
  backends::CancelToken token = call.token;

  // The round runs on the blocking pool and applies each piece there, in order, as it comes;
  // the applier is used by that one thread only until the round has returned.
  auto work = [request, applier, state, id, token]() -> RoundRun {
    std::optional<std::string> apply_error;
    auto last_report = std::chrono::steady_clock::now();
    std::weak_ptr<core::State> weak = state;
    backends::ProgressSink sink = [&](backends::ModelProgress item) {
      if (apply_error) return;
      if (auto* limits = std::get_if<backends::LimitsInfo>(&item)) {
        // Usage files are written from the runtime thread only.
        nlohmann::json value = std::move(limits->value);
        asio::post(state->runtime, [weak, value]() mutable {
          if (auto s = weak.lock()) core::record_limits(*s, std::move(value));
        });
        return;
      }
      auto applied = applier->apply_text(std::get<backends::TextPiece>(item).text);
      if (!applied) {
        apply_error = applied.error().to_string();
        token.cancel();  // stops the reply; the job ends with the applier's message
        return;
      }
      auto now = std::chrono::steady_clock::now();
      if (now - last_report >= kProgressEvery) {
        report_reply_progress(*applier, *state, id);
        last_report = now;
      }
    };
    backends::RoundOutcome outcome = backends::run_model(request, id, state->backend, sink, token);
    return RoundRun{std::move(outcome), std::move(apply_error), applier};
  };
  RoundRun run = co_await core::run_blocking(std::move(work));

  if (run.apply_error) co_return backends::ModelError::other(*run.apply_error);
  if (auto* error = std::get_if<backends::ModelError>(&run.outcome)) co_return *error;
  const auto& reply = std::get<backends::ModelReply>(run.outcome);
  if (backends::backend_name(state->backend) != "fake") {
    core::Tokens tokens{reply.input_tokens, reply.output_tokens, reply.cache_read_input_tokens,
                        reply.cache_creation_input_tokens};
    core::record_usage(*state, tokens, reply.cost_usd);
  }
  report_reply_progress(*applier, *state, id);
  if (auto finished = applier->finish(); !finished) {
    co_return backends::ModelError::other(finished.error().to_string());
  }
  if (reply.stop_reason == "max_tokens") {
    co_return backends::ModelError::other("the reply was cut off (max tokens)");
  }
  if (applier->written().empty() && applier->deleted().empty()) {
    co_return backends::ModelError::other("the reply contained no files");
  }
  co_return ReplyOutcome{applier->written(), applier->deleted(), applier->note(), applier->name()};
}

}  // namespace wendro::daemon::jobs
