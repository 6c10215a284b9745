/*
 * Ends a smoke-test run once and leaves a JSON report of it. finish_test takes the errors and
 * failures, whether the page's result or the watchdog brought them, and marks the window finished.
 * With a web view and a wanted screenshot it starts a snapshot and a timeout that share one
 * pending report; otherwise it completes the run at once. Whichever callback comes first writes
 * the report and quits the main loop, and the later one finds the run done. The smoke spec is read
 * separately, as text for the page's runner.
 */
#include "host/app/test_run.hpp"

#include <cairo.h>

#include "base/file_io.hpp"
#include "base/log.hpp"
#include "host/app/gobject_ptr.hpp"
#include "proto/jsonrpc.hpp"
#include "proto/unicode.hpp"

namespace wendro::host::app {

namespace {

using nlohmann::json;

// A page that hangs its web process never lets the snapshot finish: the report is written
// without a screenshot after this long, so the run still ends with a report.
constexpr unsigned kSnapshotTimeoutSeconds = 5;

// The state that the snapshot callback and the timeout share through a shared_ptr. It holds its
// own copies of the paths and messages, so neither callback needs the window to be alive still.
struct PendingReport {
  std::filesystem::path report;
  std::optional<std::filesystem::path> screenshot;
  std::vector<std::string> errors;
  std::vector<std::string> failures;
  bool done = false;
};

// Checks `done` and sets it before doing the work, so a second call neither rewrites the report
// nor quits another loop. This needs no lock as long as the calls come from the main loop's
// thread.
void complete_run(PendingReport& run, const std::optional<std::string>& screenshot) {
  if (run.done) return;
  run.done = true;
  // A missing screenshot doesn't fail a run: the verdict rests on the errors and failures alone,
  // as it does in report_json.
  bool ok = run.errors.empty() && run.failures.empty();
  auto written = base::write_file_atomic(run.report.string(),
                                         report_json(run.errors, run.failures, screenshot));
  // A failed write is logged and the run goes on to quit, since staying in the loop would leave
  // the process waiting with nothing more to do.
  if (!written) base::log_line("writing the test report: " + written.error().to_string());
  base::log_line(std::string("smoke test ") + (ok ? "passed" : "failed"));
  // gtk_main_quit needs a running main loop, and a run can be completed before one has started.
  if (gtk_main_level() > 0) gtk_main_quit();
}

using SharedRun = std::shared_ptr<PendingReport>;

// Takes over the boxed shared_ptr that finish_test allocated for this callback, so the box is
// freed on each way out.
void write_screenshot(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SharedRun> run(static_cast<SharedRun*>(data));
  GError* raw = nullptr;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &raw);
  // The error's text isn't used: a failed snapshot shows as a null surface and ends as a report
  // without a screenshot.
  if (raw) g_error_free(raw);
  // The timeout was first and its report says there is no screenshot, so a late image is dropped
  // here and not written beside that report.
  if ((*run)->done) {
    if (surface) cairo_surface_destroy(surface);
    return;
  }
  std::optional<std::string> screenshot;
  if (surface) {
    // The path is present here because finish_test asks for a snapshot only when one was set. It
    // goes into the report only after the PNG is written.
    if (cairo_surface_write_to_png(surface, (*run)->screenshot->c_str()) == CAIRO_STATUS_SUCCESS) {
      screenshot = (*run)->screenshot->string();
    }
    cairo_surface_destroy(surface);
  }
  complete_run(**run, screenshot);
}

// Borrows the box without freeing it: the source's destroy notify does that once G_SOURCE_REMOVE
// ends the source, or when the source is destroyed without having fired.
gboolean snapshot_timed_out(gpointer data) {
  complete_run(**static_cast<SharedRun*>(data), std::nullopt);
  return G_SOURCE_REMOVE;
}

}  // namespace

std::string read_smoke_spec(const std::filesystem::path& package_dir) {
  auto text = base::read_file((package_dir / "tests" / "smoke.json").string());
  // A missing file and one that isn't UTF-8 both give an empty spec, which has no steps, and not
  // an `invalid` message.
  if (!text || !proto::is_valid_utf8(*text)) return "{}";
  try {
    return proto::compact_json(json::parse(*text));
  } catch (const json::parse_error& e) {
    // The reader's message without its own "[json.exception...]" tag.
    std::string message = e.what();
    if (auto tag = message.find("] "); tag != std::string::npos) message.erase(0, tag + 2);
    return proto::compact_json(json{{"invalid", "tests/smoke.json is not valid JSON: " + message}});
  }
}

// The keys come out sorted because nlohmann::json keeps its objects in a sorted map. With the one
// failure "x" and no screenshot the result is
// {"errors":[],"failures":["x"],"ok":false,"screenshot":null}: the screenshot key stays, with null
// as its value.
std::string report_json(const std::vector<std::string>& errors,
                        const std::vector<std::string>& failures,
                        const std::optional<std::string>& screenshot) {
  json report = {{"errors", errors},
                 {"failures", failures},
                 {"ok", errors.empty() && failures.empty()},
                 {"screenshot", screenshot ? json(*screenshot) : json()}};
  return proto::compact_json(report);
}

void finish_test(AppWindow& window, std::vector<std::string> errors,
                 std::vector<std::string> failures) {
  auto* test = std::get_if<TestMode>(&window.mode);
  if (!test || window.test_finished) return;
  // Set before the snapshot starts, because the main loop runs on while that is pending and the
  // watchdog or a second result could call in again.
  window.test_finished = true;
  auto run = std::make_shared<PendingReport>(
      PendingReport{test->report, test->screenshot, std::move(errors), std::move(failures)});
  if (window.web_view && test->screenshot) {
    // No cancellable is passed, so the timeout can't stop this request and its callback may still
    // come after the report is written.
    webkit_web_view_get_snapshot(window.web_view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, write_screenshot,
                                 new SharedRun(run));
    // The timeout gets a box of its own, since the two callbacks end in either order and each
    // frees its own. The pending report goes away with the last box.
    g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, kSnapshotTimeoutSeconds, snapshot_timed_out,
                               new SharedRun(run), destroy_boxed_notify<SharedRun>);
    return;
  }
  complete_run(*run, std::nullopt);
}

// The source isn't removed when a run ends early. It then fires into finish_test, which returns at
// `test_finished`, or finds the window gone. With the default 40 seconds and the 5 of the snapshot
// timeout, a hung page gets its report after about 45 seconds.
void arm_test_watchdog(const WeakWindow& weak, unsigned seconds) {
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, seconds,
      [](gpointer data) -> gboolean {
        // The box holds a weak reference, so a waiting watchdog doesn't keep a closed window
        // alive.
        auto window = static_cast<WeakWindow*>(data)->lock();
        // The errors the page raised before it hung are still the report's.
        if (window) finish_test(*window, window->test_errors, {"timed out waiting for the page"});
        return G_SOURCE_REMOVE;
      },
      box(weak), destroy_boxed_notify<WeakWindow>);
}

}  // namespace wendro::host::app
