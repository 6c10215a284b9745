/*
 * Takes one change of an app from the request to an accepted version. mutation_task is the outer
 * coroutine: it awaits run_mutation, which works in a separate worktree through model round,
 * version stamp, smoke test, preview and accept, and returns one of four outcomes. mutation_task
 * turns that outcome into job updates, log lines and events, and clears up. Slow steps run through
 * blocking_step on the pool. Two shared tables link a waiting job to the rest of the daemon: the
 * preview tokens under preview_mu, and the decisions under the state lock.
 */
#include "daemon/jobs/change_job.hpp"

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "daemon/core/blocking_pool.hpp"
#include "daemon/core/event.hpp"
#include "daemon/jobs/job_table.hpp"
#include "daemon/jobs/model_call.hpp"
#include "daemon/jobs/package_paths.hpp"
#include "daemon/jobs/prompt_assembly.hpp"
#include "daemon/jobs/smoke_run.hpp"
#include "daemon/jobs/text_scan.hpp"
#include "daemon/jobs/version_stamp.hpp"
#include "daemon/registry/app_discovery.hpp"
#include "daemon/registry/app_history.hpp"
#include "daemon/registry/app_windows.hpp"
#include "daemon/registry/mutation_worktree.hpp"
#include "daemon/registry/registry_hooks.hpp"
#include "daemon/registry/stock_rebuild_marks.hpp"
#include "daemon/services/migrations.hpp"
#include "daemon/services/storage_summary.hpp"
#include "proto/unicode.hpp"

namespace wendro::daemon::jobs {
namespace {

// How often an open preview looks for the user's decision or a cancel, so either is noticed about
// a tenth of a second late at worst while the runtime keeps up.
constexpr auto kPoll = std::chrono::milliseconds(100);

// Held for every access to preview_tokens(), whose map preview_token reads on behalf of code
// outside this job.
std::mutex preview_mu;
// Window tokens by job id. An entry is added once the preview window has started and erased after
// that window has been killed.
std::map<std::uint64_t, std::string>& preview_tokens() {
  static std::map<std::uint64_t, std::string> tokens;
  return tokens;
}

std::string job_prefix(std::uint64_t id) { return "job " + std::to_string(id) + ": "; }

namespace outcome {
// Refused means that the checks or the user turned the change down; Failed carries an error that
// kept the job from finishing.
struct Done { std::string version; };
struct Refused { std::string message; };
struct Cancelled {};
struct Failed { backends::ModelError error; };
}  // namespace outcome
using Outcome = std::variant<outcome::Done, outcome::Refused, outcome::Cancelled, outcome::Failed>;

/// Runs a blocking step; an exception it throws becomes the text of the failure.
template <class F>
asio::awaitable<base::Result<std::invoke_result_t<F&>>> blocking_step(F fn) {
  using T = std::invoke_result_t<F&>;
  try {
    // When the step itself returns a Result, the caller gets one inside another: the outer error
    // is an exception, the inner one the step's own failure. Callers test the outer one first,
    // since the inner one exists only if the outer succeeded.
    T value = co_await core::run_blocking(std::move(fn));
    co_return value;
  } catch (const std::exception& e) {
    co_return base::Error(e.what());
  }
}

// Holds what one run needs, and lives in mutation_task's frame. run_mutation and discard_mutation
// take it by reference, so it must stay there until they have finished.
struct Job {
  core::StatePtr state;
  proto::AppInfo app;
  proto::MutateParams params;
  std::string request;
  backends::CancelToken token;
  std::uint64_t id = 0;
  RebuildInfo rebuild;
  // The job's staging folder, from change_work_dir. The worktree is its "package" folder and the
  // preview's copy of the data is "preview-data".
  std::string work;
};

asio::awaitable<void> discard_mutation(const Job& job, registry::MutationWorktree worktree) {
  std::string folder = job.app.path;
  std::uint64_t id = job.id;
  // Returns the text of the problem, or nothing on success. The lambda owns copies of what it
  // uses, as it runs on a pool thread.
  auto work = [folder, id, worktree]() -> std::optional<std::string> {
    auto removed = registry::remove_mutation_worktree(folder, id, worktree);
    if (!removed) return removed.error().to_string();
    return std::nullopt;
  };
  auto step = blocking_step(std::move(work));
  auto result = co_await std::move(step);
  std::optional<std::string> problem = result ? *result : result.error().to_string();
  // A failure to discard is logged and goes no further: the job's outcome is already settled and
  // stays as it is.
  if (problem) base::log_line(job_prefix(id) + "discarding the mutation: " + *problem);
}

asio::awaitable<Outcome> run_mutation(const Job& job) {
  const std::string package = job.work + "/package";
  std::string folder = job.app.path;
  // An ordinary change starts from the "user" branch; a rebuild may name another base. Whether a
  // base was named also decides below how the result is accepted.
  std::string base_branch = job.rebuild.base.value_or("user");
  std::uint64_t id = job.id;

  auto create = [folder, base_branch, id, package] {
    return registry::create_mutation_worktree(folder, base_branch, id, package);
  };
  auto create_step = blocking_step(std::move(create));
  auto created = co_await std::move(create_step);
  // These two exits come before give_up exists, as no worktree has been handed back that could be
  // discarded.
  if (!created) co_return outcome::Failed{failure_from_text(created.error().to_string())};
  if (!*created) co_return outcome::Failed{failure_from_text(created->error().to_string())};
  registry::MutationWorktree worktree = std::move(*created).value();

  // From here every end but done removes the worktree and the change branch, so a stale
  // registration never blocks the next job with the same id.
  auto give_up = [&](Outcome o) -> asio::awaitable<Outcome> {
    // Named first: GCC 12 mishandles arguments built inside a co_await expression.
    auto discard = discard_mutation(job, worktree);
    co_await std::move(discard);
    co_return o;
  };

  // Read before model_round gets the package folder, so it holds the manifest as it was before the
  // change. The smoke test receives it later, and a rebuild takes its starting version from it.
  auto previous = proto::load_manifest(package);
  if (!previous) {
    auto g = give_up(outcome::Failed{failure_from_text(previous.error().to_string())});
    co_return co_await std::move(g);
  }
  auto system = system_prompt(job.state->prompts_path);
  if (!system) {
    auto g = give_up(outcome::Failed{failure_from_text("reading prompts: " + system.error().to_string())});
    co_return co_await std::move(g);
  }
  // Read from the app's own folder, not from the worktree. The intent log is optional: a file that
  // can't be read or isn't UTF-8 becomes an empty log and the job goes on.
  auto intent = read_regular_file(folder + "/INTENT.md", 16 * 1024 * 1024);
  ChangeInputs inputs;
  inputs.id = job.app.id;
  inputs.name = job.app.name;
  inputs.version = job.app.version;
  inputs.package_dir = package;
  inputs.intent_log = intent && proto::is_valid_utf8(*intent) ? *intent : std::string();
  if (job.params.window) inputs.window = job.params.window;
  inputs.saved_data = services::storage_summary(core::app_data_dir(*job.state, job.app.id));
  inputs.kind = job.params.kind;
  inputs.text = job.params.text;

  ModelCall call{*system, change_message(inputs), job.state, package, true, job.token, id};
  auto round = model_round(std::move(call));
  ModelCallResult result = co_await std::move(round);
  if (auto* error = std::get_if<backends::ModelError>(&result)) {
    // A cancel arrives as a model error too. It is split off here so that the job ends as
    // cancelled, not as failed.
    if (error->kind == backends::ModelError::Kind::kCancelled) {
      auto g = give_up(outcome::Cancelled{});
      co_return co_await std::move(g);
    }
    auto g = give_up(outcome::Failed{*error});
    co_return co_await std::move(g);
  }
  const ReplyOutcome& reply = std::get<ReplyOutcome>(result);
  // Without a note from the model, the request and the app's name stand in as the summary.
  std::string summary = reply.note ? *reply.note : job.request + " " + job.app.name;

  std::string app_id = job.app.id, base_version = job.app.version, request = job.request;
  // A rebuild starts from the stock version, not from the user's: a manifest still at that
  // number gets the next one, as a replay of the user's changes onto it does.
  if (job.rebuild.rebuild) base_version = previous->version;
  std::vector<std::string> recorded = job.rebuild.requests;
  auto stamp = [folder, package, app_id, base_version, summary, request,
                recorded]() -> base::Result<std::string> {
    // An error from history_versions leaves the lambda here and arrives below as the inner result,
    // so one check covers both calls.
    WENDRO_TRY_ASSIGN(auto used, registry::history_versions(folder));
    return record_new_version(package, app_id, base_version, used, summary, request, recorded);
  };
  auto stamp_step = blocking_step(std::move(stamp));
  auto stamped = co_await std::move(stamp_step);
  if (!stamped || !*stamped) {
    std::string text = !stamped ? stamped.error().to_string() : stamped->error().to_string();
    auto g = give_up(outcome::Failed{failure_from_text(text)});
    co_return co_await std::move(g);
  }
  std::string version = stamped->value();
  // From now on the job shows the new version number, which exists only since the stamp succeeded.
  update_job(*job.state, id, change::Testing{version});

  SmokeInputs smoke{job.state, job.app, id, job.work, package, job.app.id, *previous};
  auto checks = run_smoke_test(std::move(smoke));
  CheckOutcome checked = co_await std::move(checks);
  if (auto* failed = std::get_if<check::Failed>(&checked)) {
    auto g = give_up(outcome::Failed{failed->error});
    co_return co_await std::move(g);
  }
  if (auto* refused = std::get_if<check::Refused>(&checked)) {
    auto g = give_up(outcome::Refused{refused->message});
    co_return co_await std::move(g);
  }
  // A stopping daemon neither opens a preview nor takes a rebuild it had no time to finish.
  if (std::holds_alternative<check::Stopped>(checked) || job.state->stopping.cancelled()) {
    auto g = give_up(outcome::Cancelled{});
    co_return co_await std::move(g);
  }

  const std::string saved = core::app_data_dir(*job.state, job.app.id);
  // A rebuild skips this whole block: nobody is asked, and a passed smoke test leads straight to
  // installing.
  if (!job.rebuild.rebuild) {
    std::string preview_data = job.work + "/preview-data";
    auto copy = [saved, preview_data, package]() -> std::optional<std::string> {
      // The preview runs on a migrated copy, so trying out or turning down the change leaves the
      // saved data alone.
      auto done = services::copy_and_migrate_data(saved, preview_data, package);
      if (!done) return done.error().to_string();
      return std::nullopt;
    };
    auto copy_step = blocking_step(std::move(copy));
    auto copied = co_await std::move(copy_step);
    std::optional<std::string> copy_error = copied ? *copied : copied.error().to_string();
    if (copy_error) {
      auto g = give_up(outcome::Failed{failure_from_text(*copy_error)});
      co_return co_await std::move(g);
    }

    // -1 while nobody decided, then 0 (reject) or 1 (accept).
    auto decision = std::make_shared<std::atomic<int>>(-1);
    {
      auto inner = core::lock_state(*job.state);
      // Registered before the window starts, so an early answer isn't lost. The function shares
      // ownership of the flag, so an answer that comes after the wait has ended still writes to
      // live memory.
      inner->decisions.insert_or_assign(id, [decision](bool accept) { decision->store(accept ? 1 : 0); });
    }
    registry::WindowRequest request_window;
    request_window.kind = core::HostKind::preview(id);
    request_window.app_id = job.app.id;
    request_window.package_dir = package;
    request_window.data_folder = preview_data;
    request_window.args = {"--preview", std::to_string(id)};
    request_window.builtin = job.app.builtin;
    auto window = registry::start_app_window(job.state, std::move(request_window));
    if (!window) {
      auto g = give_up(outcome::Failed{failure_from_text(window.error().message)});
      co_return co_await std::move(g);
    }
    {
      std::lock_guard lock(preview_mu);
      // Stored before the job is shown as in preview, so whoever reacts to that update can already
      // find the token through preview_token.
      preview_tokens()[id] = window->token;
    }
    update_job(*job.state, id, change::Preview{});

    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Awaiting the timer gives the runtime thread back between looks. Both ways out of the loop
    // lead to the same closing of the window.
    while (decision->load() < 0 && !job.token.cancelled()) {
      timer.expires_after(kPoll);
      co_await timer.async_wait(asio::use_awaitable);
    }
    // The window goes before anything touches its data folder or the worktree.
    window->child.kill(SIGKILL);
    // Waits until the killed process has ended, so it can't still be writing when the folders are
    // removed or the change is accepted.
    auto waited = window->child.wait();
    (void)waited;
    registry::forget_host(job.state, window->token);
    {
      std::lock_guard lock(preview_mu);
      preview_tokens().erase(id);
    }
    // Read again after the window has gone, and looked at before the cancel: an answer that came
    // in together with a cancel counts, and only a missing one ends the job as cancelled.
    int decided = decision->load();
    if (decided < 0) {
      auto g = give_up(outcome::Cancelled{});
      co_return co_await std::move(g);
    }
    if (decided == 0) {
      auto g = give_up(outcome::Refused{"You kept the current version (turned down " + version + ")"});
      co_return co_await std::move(g);
    }
  }

  // The job no longer looks at its cancel token from here on, so a cancel that comes during the
  // accept or the migration doesn't stop it.
  update_job(*job.state, id, change::Installing{});
  bool regenerated = job.rebuild.base.has_value();
  auto accept = [folder, id, worktree, regenerated]() -> base::Result<std::string> {
    // The two ways of accepting are brought to one type: the rebuild returns where the previous
    // version is kept, which is logged below, and the ordinary change returns an empty string.
    if (regenerated) return registry::accept_regenerated(folder, id, worktree);
    WENDRO_TRY(registry::accept_mutation(folder, id, worktree));
    return std::string();
  };
  auto accept_step = blocking_step(std::move(accept));
  auto accepted = co_await std::move(accept_step);
  if (!accepted || !*accepted) {
    std::string text = !accepted ? accepted.error().to_string() : accepted->error().message();
    auto g = give_up(outcome::Failed{failure_from_text(text)});
    co_return co_await std::move(g);
  }
  if (regenerated) {
    base::log_line(job_prefix(id) + job.app.id + " rebuilt on new stock; previous version kept as " +
                   accepted->value());
  }

  std::string app_package = job.app.path;
  auto migrate = [saved, app_package]() -> std::optional<std::string> {
    // Runs on the real data, and after the accept, so a change that was refused or failed to
    // install never reaches it. The package passed is now the app's own folder.
    auto done = services::migrate_data_dir(saved, app_package);
    if (!done) return done.error().to_string();
    return std::nullopt;
  };
  auto migrate_step = blocking_step(std::move(migrate));
  auto migrated = co_await std::move(migrate_step);
  std::optional<std::string> migrate_error = migrated ? *migrated : migrated.error().to_string();
  // The version is already accepted, so a failure here doesn't undo it: the outcome stays Done and
  // the problem is added to the job's warnings.
  if (migrate_error) {
    base::log_line(job_prefix(id) + "migrating " + job.app.id + "'s data after accept failed: " +
                   *migrate_error);
    // The user should learn that the next launch may fail, not only the log.
    std::vector<std::string> warnings;
    {
      auto inner = core::lock_state(*job.state);
      // The warnings already on the job are copied first, so the update carries them along with
      // the new one. The lock covers just this copy.
      if (auto it = inner->jobs.find(id); it != inner->jobs.end()) warnings = it->second.warnings;
    }
    warnings.push_back("data migration after accept failed: " + *migrate_error);
    update_job(*job.state, id, change::Warnings{warnings});
  }
  base::log_line(job_prefix(id) + "accepted: " + summary);
  // Looked up afresh, because job.app was filled in before the change and the new version may ask
  // for other permissions. The hook may be unset.
  if (auto found = registry::find_app(*job.state, job.app.id)) {
    auto hooks = registry::registry_hooks();
    if (hooks.request_permissions) hooks.request_permissions(job.state, *found);
  }
  co_return outcome::Done{version};
}

}  // namespace

std::string change_work_dir(const core::State& state, const std::string& app_id,
                            std::uint64_t job_id) {
  // For app "notes" and job 7 this is staging/notes-m7 below the data path. The job id keeps two
  // jobs for the same app apart.
  return state.data_path + "/staging/" + app_id + "-m" + std::to_string(job_id);
}

// The token of the job's preview window, or nothing when none is open. It is a copy, so it stays
// valid after the entry is erased.
std::optional<std::string> preview_token(std::uint64_t job_id) {
  std::lock_guard lock(preview_mu);
  auto it = preview_tokens().find(job_id);
  if (it == preview_tokens().end()) return std::nullopt;
  return it->second;
}

asio::awaitable<void> mutation_task(core::StatePtr state, proto::AppInfo app,
                                    proto::MutateParams params, std::string request,
                                    backends::CancelToken token, std::uint64_t job_id,
                                    RebuildInfo rebuild) {
  Job job{state, app, params, request, token, job_id, rebuild, change_work_dir(*state, app.id, job_id)};
  Outcome result = outcome::Failed{failure_from_text("the change job ended abnormally")};
  try {
    auto run = run_mutation(job);
    result = co_await std::move(run);
  } catch (const std::exception& e) {
    result = outcome::Failed{failure_from_text(e.what())};
  }
  // Runs whatever the outcome. It has to wait until run_mutation has returned, as the package and
  // the preview data lie in this folder.
  remove_dir_if_present(job.work);

  // A rebuild cut short by the daemon's stop is taken up again at the next start (the stock
  // update is not on the user's version yet): nothing to tell the user now. Any other end is
  // the one the user hears of, and the stock version is not rebuilt again.
  bool cut_short = std::holds_alternative<outcome::Cancelled>(result) && state->stopping.cancelled();
  if (rebuild.rebuild && !cut_short && !std::holds_alternative<outcome::Done>(result)) {
    std::string folder = app.path;
    auto settle = [folder]() -> std::optional<std::string> {
      auto settled = registry::settle_stock_rebuild(folder);
      if (!settled) return settled.error().to_string();
      return std::nullopt;
    };
    auto settle_step = blocking_step(std::move(settle));
    auto settled = co_await std::move(settle_step);
    std::optional<std::string> problem = settled ? *settled : settled.error().to_string();
    // Logged only; the job keeps the outcome it has.
    if (problem) base::log_line(job_prefix(job_id) + "remembering the rebuild's end: " + *problem);
  }

  // An ordinary change sends no notification and reports through its job updates and events.
  if (rebuild.rebuild && !cut_short) {
    core::Notification n;
    n.app_id = app.id;
    n.app_name = app.name;
    n.icon = app.icon;
    if (auto* done = std::get_if<outcome::Done>(&result)) {
      n.title = app.name + " updated to " + done->version;
      n.body = "Your changes were rebuilt on the new version.";
    } else {
      // Done was handled above, so exactly one of the three cases below fills in the reason.
      std::string reason;
      if (auto* r = std::get_if<outcome::Refused>(&result)) reason = r->message;
      if (auto* f = std::get_if<outcome::Failed>(&result)) reason = outcome_text(f->error);
      if (std::holds_alternative<outcome::Cancelled>(result)) {
        reason = outcome_text(backends::ModelError::cancelled());
      }
      n.title = app.name + ": your changes couldn't be carried to the update";
      // The body is held to 400 characters, since the reason can be an error text of unknown
      // length.
      n.body = first_chars_of("You're still on your version. " + reason +
                                  " Use \u2728 \u2192 Reset to stock to get the update without them.",
                              400);
    }
    core::emit_event(*state, core::NotificationEvent{std::move(n)});
  }

  if (auto* done = std::get_if<outcome::Done>(&result)) {
    base::log_line(job_prefix(job_id) + app.id + " is now " + done->version);
    // The job gets its final state first, so it is already finished when the app update is
    // announced.
    update_job(*state, job_id, change::DoneWithVersion{done->version});
    core::emit_event(*state, core::AppUpdatedEvent{app.id, done->version});
  } else if (auto* refused = std::get_if<outcome::Refused>(&result)) {
    base::log_line(job_prefix(job_id) + "rejected: " + refused->message);
    update_job(*state, job_id, change::Rejected{refused->message});
  } else if (std::holds_alternative<outcome::Cancelled>(result)) {
    update_job(*state, job_id, change::Cancelled{});
  } else {
    // The other three outcomes are excluded by now, so std::get can't throw here.
    const auto& failed = std::get<outcome::Failed>(result);
    base::log_line(job_prefix(job_id) + "failed: " + backends::backend_problem_text(failed.error));
    update_job(*state, job_id, change::Failed{failed.error});
  }
  {
    auto inner = core::lock_state(*state);
    // Done for every outcome. It has no effect when the job never reached its preview and so never
    // registered a function.
    inner->decisions.erase(job_id);
  }
  // Sent for each job that gets here, including those that opened no preview, so a receiver has to
  // accept an id it never saw a preview for.
  core::emit_event(*state, core::PreviewClosedEvent{job_id});
}

}  // namespace wendro::daemon::jobs
