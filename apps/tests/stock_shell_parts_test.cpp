// The stock panel, launcher and desktop in the real wendro-shell under headless sway: each
// reports ready, the panel paints on the bottom edge, and the pushes a busy daemon causes
// (tasks, usage, updates, notifications, the app list) raise no page error in any part.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "shell/scripted_daemon.hpp"
#include "shell/shell_sway_session.hpp"
#include "testing/screen_picture.hpp"
#include "testing/test_env.hpp"

namespace wendro::apps {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string reply(const json& request, const json& result) {
  return json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", result}}.dump() + "\n";
}

std::string event_line(const json& event) {
  return json{{"jsonrpc", "2.0"}, {"method", "event"}, {"params", event}}.dump() + "\n";
}

// A daemon with two apps and a job under way, whose events reach the pages once they are ready.
std::string busy_daemon(const std::string& line) {
  json request = json::parse(line);
  const std::string method = request["method"];
  if (method == "apps.list") {
    return reply(request, json::array({
                              {{"id", "notes"},
                               {"name", "Notes"},
                               {"version", "1.2"},
                               {"icon", "📝"},
                               {"description", "Quick notes"},
                               {"path", "/nowhere/notes"}},
                              {{"id", "shell-panel"},
                               {"name", "Panel"},
                               {"version", "1.0"},
                               {"path", "/nowhere/p"},
                               {"builtin", true}},
                          }));
  }
  if (method == "settings.get") {
    return reply(request, {{"settings",
                            {{"lock_after_minutes", 0},
                             {"screen_off_after_minutes", 0},
                             {"do_not_disturb", false}}}});
  }
  if (method == "backend.status") {
    return reply(
        request,
        {{"backend", "fake"}, {"model", "fake-model"}, {"installed", true}, {"logged_in", true}});
  }
  if (method != "events.subscribe") return reply(request, nullptr);
  // The pages are ready well before these arrive.
  std::this_thread::sleep_for(1500ms);
  std::string lines = reply(request, true);
  const json job = {{"id", 4},
                    {"request", "a timer"},
                    {"app_id", "timer"},
                    {"kind", "create"},
                    {"state", "running"},
                    {"chars", 10},
                    {"files", json::array()},
                    {"elapsed_ms", 20000}};
  json preview = job;
  preview["id"] = 5;
  preview["state"] = "preview";
  json failed = job;
  failed["id"] = 6;
  failed["state"] = "failed";
  failed["message"] = "the model gave up";
  for (const json& event : {
           json{{"type", "usage"},
                {"usage",
                 {{"backend", "fake"},
                  {"model", "fake-model"},
                  {"calls", 3},
                  {"tokens", {{"input", 10}, {"output", 20}}},
                  {"cost_usd", 0.25}}}},
           json{{"type", "job"}, {"job", job}},
           json{{"type", "job"}, {"job", preview}},
           json{{"type", "job"}, {"job", failed}},
           json{{"type", "updates"}, {"count", 2}},
           json{{"type", "notification"}, {"notification", {{"title", "Hi"}, {"body", "there"}}}},
           json{{"type", "apps.changed"}},
           json{{"type", "surprise"}},
       }) {
    lines += event_line(event);
  }
  return lines;
}

// How many colours the rows [top, bottom) of the picture hold, sampled every few pixels.
std::size_t strip_colours(GdkPixbuf* pixbuf, int top, int bottom) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  std::set<std::uint32_t> colours;
  for (int y = std::max(top, 0); y < bottom; y += 2) {
    for (int x = 0; x < width; x += 3) {
      const guchar* p = pixels + y * stride + x * channels;
      colours.insert(std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]);
    }
  }
  return colours.size();
}

class StockPartsUnderSway : public shell::test::ShellSwaySession {
 protected:
  // Starts the shell on the stock parts; collects its log until every line in `wanted` has
  // appeared, then for `linger` more.
  std::string run_shell_until(const std::vector<std::string>& wanted,
                              std::chrono::milliseconds linger) {
    return start_shell_until(wanted, testing::source_dir() + "/apps", dir_ / "daemon.sock", {},
                             linger);
  }
};

TEST_F(StockPartsUnderSway, PartsReadyPanelPaintsAndPushesRaiseNoError) {
  shell::ScriptedDaemon daemon(dir_ / "daemon.sock", busy_daemon);
  daemon.linger(4s);
  const std::string log =
      run_shell_until({"wendro-shell: panel ready", "wendro-shell: launcher ready",
                       "wendro-shell: desktop ready", "wendro-shell: unknown event"},
                      1500ms);
  for (const char* line :
       {"wendro-shell: shell-panel 1.0 from ", "wendro-shell: shell-launcher 1.0 from ",
        "wendro-shell: shell-desktop 1.0 from ", "wendro-shell: panel ready",
        "wendro-shell: launcher ready", "wendro-shell: desktop ready",
        "wendro-shell: unknown event Some(\"surprise\")"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // A part that throws on a push, or sends what it may not, shows in these lines. A missing file
  // is logged as "404 {address}" (a bare "404" would also match a ready time of 404 ms).
  for (const char* line :
       {"page error", "is broken", "ignoring message", "may not send", "wendro-shell: 404 "}) {
    EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
  }
  ASSERT_FALSE(shell_->try_wait().has_value()) << "the shell ended\n" << log;

  // The last pushes reach the screen some time after the pages took them: pictures are taken
  // until both parts show painted (or a generous time has passed).
  // The panel's 40 rows at the bottom hold its buttons and text, the desktop its gradient.
  const std::string picture = dir_ / "shot.png";
  std::size_t panel = 0, desktop = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  do {
    if (!testing::take_screen_picture(display_, picture)) {
      std::this_thread::sleep_for(200ms);
      continue;
    }
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(picture.c_str(), &error);
    ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "");
    const int height = gdk_pixbuf_get_height(pixbuf);
    panel = strip_colours(pixbuf, height - 40, height);
    desktop = strip_colours(pixbuf, height / 4, height / 2);
    g_object_unref(pixbuf);
    if (panel > 8u && desktop > 8u) break;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_GT(panel, 8u) << "the panel is painted";
  EXPECT_GT(desktop, 8u) << "the desktop is painted";
}

}  // namespace
}  // namespace wendro::apps
