#pragma once

// A session for tests of sandboxed windows: headless sway, and the real daemon on the fake
// backend showing its windows there, everything as the unprivileged test user. The tests reach
// a window's sandbox as a program of its own would: through the root folder of bwrap's process
// inside it, which stays open to the sandbox's user when the window's host is not dumpable.

#include <sys/types.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/child_process.hpp"
#include "testing/headless_sway.hpp"
#include "testing/test_env.hpp"

namespace wendro::wayland_filter::testing {

/// A program's output, with a test failure when it did not end well within 60 s.
std::string run_ok(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

/// The sandbox's pid 1: the child of the outer bwrap `bwrap` that runs bwrap; 0 when none.
pid_t sandbox_init(pid_t bwrap);

/// The folder that is "/" inside the sandbox of the outer bwrap `bwrap`, seen from outside.
std::string sandbox_root(pid_t bwrap);

/// The globals a probe listing gives, by interface.
std::map<std::string, std::string> globals(const std::string& listing);

class SandboxedSession : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// Starts sway and the daemon; `env` ("NAME=VALUE") goes on top of the daemon's own, and
  /// `apps` first on its apps path.
  void start(const std::vector<std::string>& env = {}, const std::string& apps = "");

  std::string socket() const { return dir_ / "wendrod.sock"; }
  std::string log() const;
  /// wendroctl against the daemon; whether it ended well, with its output in `out`.
  bool ctl(const std::vector<std::string>& args, std::string* out = nullptr);
  /// The daemon's reply to a wendroctl command, parsed; an empty object (and a test failure)
  /// when it failed.
  nlohmann::json ctl_json(const std::vector<std::string>& args);
  /// swaymsg against this session's sway, its output parsed.
  nlohmann::json sway(const std::vector<std::string>& args);
  /// The windows (sway's tree nodes) with `app_id`.
  std::vector<nlohmann::json> views(const std::string& app_id);
  /// The first window with `app_id`; null when there is none.
  nlohmann::json view(const std::string& app_id);
  /// Waits (up to 90 s) until a window with `app_id` is shown.
  nlohmann::json wait_for_view(const std::string& app_id);
  /// The outer bwrap of the daemon's window whose command line holds `text` (0 when none).
  pid_t window_sandbox(const std::string& text);

  /// The raw client below on the session's own socket: what the shell and the tests' tools see.
  std::string probe_outside(const std::vector<std::string>& args);
  /// The raw client on the display socket of the sandbox whose root is `root`, exactly what a
  /// program run in that sandbox connects to.
  std::string probe_inside(const std::string& root, const std::vector<std::string>& args);

  wendro::testing::TempDir dir_;
  std::string runtime_;
  std::optional<wendro::testing::HeadlessSway> sway_;
  std::optional<base::Child> daemon_;
};

}  // namespace wendro::wayland_filter::testing
