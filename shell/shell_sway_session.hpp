#pragma once

// Test support: a headless sway session for the real wendro-shell, as the shell's own tests and
// the stock parts' tests run it. Header-only, like scripted_daemon.hpp; tests include it.

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "testing/headless_sway.hpp"
#include "testing/test_env.hpp"

namespace wendro::shell::test {

inline bool on_path(const std::string& name) {
  base::ChildSpec spec;
  spec.argv = {"sh", "-c", "command -v " + name};
  spec.out = base::Stdio::kNull;
  auto run = base::run_captured(spec);
  return run && run->status.success();
}

/// How many times `needle` stands in `text`, side by side and not overlapping.
inline std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

/// Copies the test part packages into `apps` and the shell's pages into `ui`, for a test that
/// changes its own copies.
inline void copy_test_parts_and_pages(const std::string& apps, const std::string& ui) {
  std::filesystem::copy(wendro::testing::source_dir() + "/shell/testdata/apps", apps,
                        std::filesystem::copy_options::recursive);
  std::filesystem::copy(wendro::testing::source_dir() + "/shell/ui", ui,
                        std::filesystem::copy_options::recursive);
}

class ShellSwaySession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("sway") || !on_path("grim")) GTEST_SKIP() << "sway or grim missing";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_NE(runtime, nullptr);
    runtime_ = runtime;
    // No background program: the shell's desktop is the background.
    auto sway = wendro::testing::HeadlessSway::start(dir_.path(), "# no bar, no background\n");
    ASSERT_TRUE(sway) << sway.error().to_string();
    sway_.emplace(std::move(sway).value());
    display_ = sway_->display();
    // The real idle daemon is the idle tests' business; a stand-in that exits at once keeps
    // its time-outs and its hold on the shell's standard error out of the other tests.
    std::filesystem::create_directories(dir_ / "bin");
    ASSERT_TRUE(base::write_file_atomic(dir_ / "bin/swayidle", "#!/bin/sh\nexit 0\n", 0755));
    const char* path = std::getenv("PATH");
    path_ = "PATH=" + (dir_ / "bin") + ":" + (path ? path : "/usr/bin:/bin");
  }

  /// Starts the shell with `args` in the session, on the part packages in `apps_path`, the
  /// pages in `ui_path` and the daemon socket `socket`, with `env` added to its environment.
  /// Its log starts afresh in `log_`. False (with a line in `log_`) when it cannot start.
  bool spawn_shell(const std::string& apps_path, const std::string& ui_path,
                   const std::string& socket, const std::vector<std::string>& args = {},
                   const std::vector<std::string>& env = {}) {
    base::ChildSpec spec;
    spec.argv = {wendro::testing::program("wendro-shell")};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env_overrides = {"WAYLAND_DISPLAY=" + display_,  "GDK_BACKEND=wayland",
                          "WENDRO_APPS_PATH=" + apps_path, "WENDRO_SHELL_UI=" + ui_path,
                          "WENDRO_SOCKET=" + socket,       path_};
    spec.env_overrides.insert(spec.env_overrides.end(), env.begin(), env.end());
    spec.err = base::Stdio::kPipe;
    log_.clear();
    auto started = base::Child::spawn(spec);
    if (!started) {
      log_ = "start failed: " + started.error().to_string();
      return false;
    }
    shell_.emplace(std::move(started).value());
    return true;
  }

  /// Starts the shell with `args` in the session, on the part packages in `apps_path` and the
  /// daemon socket `socket`; collects its log until every line in `wanted` has appeared (30 s
  /// at most), then for `linger` more.
  std::string start_shell_until(const std::vector<std::string>& wanted,
                                const std::string& apps_path, const std::string& socket,
                                const std::vector<std::string>& args = {},
                                std::chrono::milliseconds linger = {}) {
    if (!spawn_shell(apps_path, wendro::testing::source_dir() + "/shell/ui", socket, args)) {
      return log_;
    }
    const bool complete = read_until([&](const std::string& log) {
      return std::all_of(wanted.begin(), wanted.end(),
                         [&](const std::string& line) { return log.find(line) != log.npos; });
    });
    if (complete && linger.count() > 0) {
      (void)read_until([](const std::string&) { return false; }, linger);
    }
    return log_;
  }

  /// Reads the shell's log into `log_` until `done` holds for it or `timeout` passes; false on
  /// time-out or when the shell's log ended first.
  bool read_until(const std::function<bool(const std::string&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done(log_)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd fd{shell_->stderr_pipe().get(), POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
      if (n <= 0) return done(log_);
      log_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  bool read_until_line(const std::string& needle,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return read_until([&](const std::string& log) { return log.find(needle) != log.npos; },
                      timeout);
  }
  bool read_until_count(const std::string& needle, std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return read_until([&](const std::string& log) { return count_of(log, needle) >= count; },
                      timeout);
  }

  /// The session's sway IPC socket, as swaymsg takes it.
  std::string sway_socket() {
    return runtime_ + "/sway-ipc." + std::to_string(::getuid()) + "." +
           std::to_string(sway_->process().pid()) + ".sock";
  }

  /// Runs swaymsg in the session; its output, empty when it failed.
  std::string swaymsg(const std::vector<std::string>& args) {
    base::ChildSpec spec;
    spec.argv = {"swaymsg", "-s", sway_socket()};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.out = base::Stdio::kPipe;
    auto run = base::run_captured(spec, {}, std::chrono::seconds(10));
    return run && run->status.success() ? run->out : std::string();
  }

  wendro::testing::TempDir dir_;
  std::string runtime_;
  std::string display_;
  std::string path_;
  std::optional<wendro::testing::HeadlessSway> sway_;
  std::optional<base::Child> shell_;
  std::string log_;  ///< what the shell last started wrote to its standard error so far
};

}  // namespace wendro::shell::test
