/*
 * Takes a new app version through a row of checks and stops at the first that fails: lint,
 * migration of a data copy, then a run of the host inside a headless compositor. Lint and
 * migration go to the blocking pool, and the host is polled with a timer, so the coroutine doesn't
 * hold its thread. The host answers through a report file in the work folder, which is parsed
 * strictly by type before its verdict counts. The migrated copy made by the second step is the
 * data folder that the host runs on.
 */
#include "daemon/jobs/smoke_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "daemon/core/blocking_pool.hpp"
#include "daemon/jobs/app_linter.hpp"
#include "daemon/jobs/job_table.hpp"
#include "daemon/jobs/package_paths.hpp"
#include "daemon/registry/app_windows.hpp"
#include "daemon/registry/registry_paths.hpp"
#include "daemon/services/migrations.hpp"

namespace wendro::daemon::jobs {
namespace {

constexpr auto kSmokeLimit = std::chrono::milliseconds(60'000);
constexpr auto kPoll = std::chrono::milliseconds(100);

/// How long the host under test may run. Test builds may shorten it through
/// WENDRO_TEST_SMOKE_LIMIT_MS, so the limit itself can be tested.
std::chrono::milliseconds smoke_limit() {
#ifdef WENDRO_TEST_HOOKS
  if (const char* value = std::getenv("WENDRO_TEST_SMOKE_LIMIT_MS"); value && *value) {
    char* end = nullptr;
    long long ms = std::strtoll(value, &end, 10);
    // The whole value must be a positive number: "250" gives 250 ms, while "250ms", "0" and "-5"
    // fall back to the normal limit.
    if (end && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
#endif
  return kSmokeLimit;
}

std::string join(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (const auto& item : items) {
    // The test is on the text so far, not on the position, so empty items at the front add no
    // separator.
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

// One entry of the wrong type refuses the whole list; `key` serves only to name the list in the
// message.
base::Result<std::vector<std::string>> text_list(const nlohmann::json& value, const char* key) {
  if (!value.is_array()) return base::Error(std::string("`") + key + "` is not a list");
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) return base::Error(std::string("`") + key + "` holds a non-text entry");
    out.push_back(item.get<std::string>());
  }
  return out;
}

/// Copies a regular file (no links) to `destination`.
base::Status copy_regular(const std::string& source, const std::string& destination) {
  WENDRO_TRY_ASSIGN(std::string bytes, read_regular_file(source, 64 * 1024 * 1024));
  // The bytes go to a neighbouring file first and are then renamed, so `destination` doesn't show
  // a half-written copy. Being in the same folder, the rename stays within one file system.
  std::string tmp = destination + ".tmp";
  {
    // `O_NOFOLLOW` makes the open fail if the temporary name is a symbolic link, instead of
    // writing to the link's target.
    base::UniqueFd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) return base::Error("creating " + tmp);
    // A short write counts as a failure too, so a truncated file isn't moved into place.
    if (::write(out.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      return base::Error("writing " + tmp);
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, destination, ec);
  if (ec) return base::Error("moving " + tmp + ": " + ec.message());
  return {};
}

}  // namespace

base::Result<SmokeReport> parse_smoke_report(std::string_view text) {
  SmokeReport report;
  std::set<std::string> seen;
  bool duplicate = false;
  nlohmann::json value;
  try {
    // The callback sees every key as it is read, so a repeated key can be refused.
    value = nlohmann::json::parse(
        text,
        [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
          // Depth 1 is the keys of the outermost object; repeats inside nested values are not
          // looked at. In `{"ok":true,"ok":false}` the second insert finds the key present and
          // sets the flag. The parsed object holds one value per key, so the repeat could not be
          // seen afterwards.
          if (depth == 1 && event == nlohmann::json::parse_event_t::key) {
            if (!seen.insert(parsed.get<std::string>()).second) duplicate = true;
          }
          return true;
        });
  } catch (const nlohmann::json::exception& e) {
    return base::Error(e.what());
  }
  if (duplicate) return base::Error("a key is given twice");
  if (!value.is_object()) return base::Error("the report is not an object");
  // A missing key leaves the default in place, so `{}` is readable and gives a report that didn't
  // pass.
  if (auto it = value.find("ok"); it != value.end()) {
    if (!it->is_boolean()) return base::Error("`ok` is not true or false");
    report.ok = it->get<bool>();
  }
  if (auto it = value.find("errors"); it != value.end()) {
    WENDRO_TRY_ASSIGN(report.errors, text_list(*it, "errors"));
  }
  if (auto it = value.find("failures"); it != value.end()) {
    WENDRO_TRY_ASSIGN(report.failures, text_list(*it, "failures"));
  }
  // Null means the same as a missing key: no screenshot.
  if (auto it = value.find("screenshot"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) return base::Error("`screenshot` is not a text");
    report.screenshot = it->get<std::string>();
  }
  return report;
}

std::string smoke_summary(const SmokeReport& report) {
  std::vector<std::string> shown;
  // Each list has its own limit of three, so a long list of errors can't push the failures out of
  // the message.
  for (std::size_t i = 0; i < report.errors.size() && i < 3; ++i) shown.push_back(report.errors[i]);
  for (std::size_t i = 0; i < report.failures.size() && i < 3; ++i) shown.push_back(report.failures[i]);
  if (shown.empty()) return "the app didn't pass its smoke test";
  return join(shown, "; ");
}

// The inputs are taken by value because the coroutine suspends, and references to the caller's
// objects might not last that long.
asio::awaitable<CheckOutcome> run_smoke_test(SmokeInputs in) {
  core::StatePtr state = in.state;
  std::string package = in.package_dir, expected = in.expected_id;
  proto::Manifest previous = in.previous;
  // Captures copies, so the work on the pool shares no strings or manifest with this coroutine.
  auto lint = [package, expected, previous] { return lint_app(package, expected, previous); };
  LintResult found;
  try {
    found = co_await core::run_blocking(std::move(lint));
  } catch (const std::exception& e) {
    // A linter that throws gives `Failed`, as nothing was learned about the app; problems it found
    // give `Refused` below.
    co_return check::Failed{backends::ModelError::other(e.what())};
  }
  // Warnings are put on the job before the problems are looked at, so they are recorded even for a
  // version that is then refused.
  if (!found.warnings.empty()) update_job(*state, in.job_id, change::Warnings{found.warnings});
  if (!found.problems.empty()) co_return check::Refused{"Lint: " + join(found.problems, "; ")};

  const std::string test_data = in.work_folder + "/test-data";
  const std::string saved = core::app_data_dir(*state, in.app.id);
  // No value means success. Failures are returned as text so that a reported error and a thrown
  // one end up in the same variable and are refused alike.
  auto migrate = [saved, test_data, package]() -> std::optional<std::string> {
    auto done = services::copy_and_migrate_data(saved, test_data, package);
    if (!done) return done.error().to_string();
    return std::nullopt;
  };
  std::optional<std::string> migrate_error;
  try {
    migrate_error = co_await core::run_blocking(std::move(migrate));
  } catch (const std::exception& e) {
    migrate_error = e.what();
  }
  if (migrate_error) co_return check::Refused{"Data migration: " + *migrate_error};

  auto cage = registry::find_cage();
  if (!cage) {
    co_return check::Refused{"Smoke test: cage is not installed (vm/provision.sh installs it)"};
  }
  const std::string smoke = in.work_folder + "/smoke";
  std::error_code ec;
  std::filesystem::create_directories(smoke, ec);
  if (ec) co_return check::Refused{"Smoke test: " + ec.message()};
  const std::string report_path = smoke + "/smoke-report.json";
  const std::string shot_path = smoke + "/smoke.png";
  // A report left from an earlier run would otherwise be taken for this one's if the host ended
  // without writing any. A file that isn't there is no problem, so `ec` is not checked.
  std::filesystem::remove(report_path, ec);

  registry::WindowRequest request;
  request.kind = core::HostKind::test();
  request.app_id = in.app.id;
  request.package_dir = package;
  request.data_folder = test_data;
  request.args = {"--test", "--report", report_path, "--screenshot", shot_path};
  // The report and the screenshot both lie in this folder, so their paths and this entry must
  // change together.
  request.writable = {smoke};
  // These settings let the compositor run without a display, a GPU or input devices: a headless
  // backend, software rendering, and no failure when no input device is found.
  request.wrapper = registry::CommandWrapper{
      *cage, {"--"}, {{"WLR_BACKENDS", "headless"}, {"WLR_RENDERER", "pixman"},
                      {"WLR_LIBINPUT_NO_DEVICES", "1"}}};
  request.builtin = in.app.builtin;
  auto started = registry::start_app_window(state, std::move(request));
  if (!started) co_return check::Refused{"Smoke test: " + started.error().message};

  // Poll the host's end against the deadline; the runtime thread stays free meanwhile.
  auto deadline = std::chrono::steady_clock::now() + smoke_limit();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  bool timed_out = false;
  bool stopped = false;
  for (;;) {
    // Asked before the deadline, so a host that ended during the last pause is judged by its
    // report even if the time has just run out.
    if (started->child.try_wait()) break;
    // A user's cancel lets the check run on, but a stopping daemon can't wait for it.
    if (state->stopping.cancelled()) {
      started->child.kill(SIGKILL);
      // The wait after the kill collects the ended process, so it doesn't stay behind as a zombie.
      auto waited = started->child.wait();
      (void)waited;
      stopped = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      started->child.kill(SIGKILL);
      auto waited = started->child.wait();
      (void)waited;
      timed_out = true;
      break;
    }
    timer.expires_after(kPoll);
    co_await timer.async_wait(asio::use_awaitable);
  }
  // The three ways out of the loop meet here, so the host's token is given up before any outcome
  // is returned.
  registry::forget_host(state, started->token);
  if (stopped) co_return check::Stopped{};

  SmokeReport report;
  if (timed_out) {
    // `ok` stays false, so this ends as a refusal with the text "Smoke test: the smoke test timed
    // out". A report file the host may have written by then is not read.
    report.errors = {"the smoke test timed out"};
  } else {
    // The sandboxed app wrote this file: read it as data, never through a link.
    auto text = read_regular_file(report_path, kMaxReportBytes);
    if (!text) {
      std::error_code size_ec;
      // This second look only picks the message. `symlink_status` doesn't follow links, so a link
      // in place of the report gets the general message and not the one about size.
      if (std::filesystem::is_regular_file(std::filesystem::symlink_status(report_path)) &&
          std::filesystem::file_size(report_path, size_ec) > kMaxReportBytes) {
        co_return check::Refused{"Smoke test: bad smoke report: larger than 1 MiB"};
      }
      co_return check::Refused{
          "Smoke test: the app didn't start under test (no report; see wendrod's log)"};
    }
    auto parsed = parse_smoke_report(*text);
    if (!parsed) {
      co_return check::Refused{"Smoke test: bad smoke report: " + parsed.error().to_string()};
    }
    report = std::move(parsed).value();
  }

  // Only the screenshot path the daemon gave is copied, whatever the report names.
  if (report.screenshot && *report.screenshot == shot_path) {
    std::string kept_dir = state->data_path + "/smoke";
    std::filesystem::create_directories(kept_dir, ec);
    // The job id keeps the pictures of several runs apart: app "pad" and job 7 give "pad-7.png".
    std::string kept = kept_dir + "/" + in.app.id + "-" + std::to_string(in.job_id) + ".png";
    // A failed copy costs only the log line and doesn't change the outcome. The copy comes before
    // the verdict, so a refused version keeps its picture too.
    if (copy_regular(shot_path, kept)) {
      base::log_line("job " + std::to_string(in.job_id) + ": smoke screenshot " + kept);
    }
  }
  // The verdict rests on `ok` alone; the lists of errors and failures only supply the wording of a
  // refusal.
  if (report.ok) co_return check::Passed{};
  co_return check::Refused{"Smoke test: " + smoke_summary(report)};
}

}  // namespace wendro::daemon::jobs
