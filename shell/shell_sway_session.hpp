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
    // The real idle daemon outlives the shell, as it should, and would hold the shell's
    // standard error open after it ends; a stand-in that exits at once keeps runs short.
    std::filesystem::create_directories(dir_ / "bin");
    ASSERT_TRUE(base::write_file_atomic(dir_ / "bin/swayidle", "#!/bin/sh\nexit 0\n", 0755));
    const char* path = std::getenv("PATH");
    path_ = "PATH=" + (dir_ / "bin") + ":" + (path ? path : "/usr/bin:/bin");
  }

  /// Starts the shell with `args` in the session, on the part packages in `apps_path` and the
  /// daemon socket `socket`; collects its log until every line in `wanted` has appeared, then
  /// for `linger` more (30 s at most in all).
  std::string start_shell_until(const std::vector<std::string>& wanted,
                                const std::string& apps_path, const std::string& socket,
                                const std::vector<std::string>& args = {},
                                std::chrono::milliseconds linger = {}) {
    base::ChildSpec spec;
    spec.argv = {wendro::testing::program("wendro-shell")};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env_overrides = {"WAYLAND_DISPLAY=" + display_,
                          "GDK_BACKEND=wayland",
                          "WENDRO_APPS_PATH=" + apps_path,
                          "WENDRO_SHELL_UI=" + wendro::testing::source_dir() + "/shell/ui",
                          "WENDRO_SOCKET=" + socket,
                          path_};
    spec.err = base::Stdio::kPipe;
    auto started = base::Child::spawn(spec);
    if (!started) return "start failed: " + started.error().to_string();
    shell_.emplace(std::move(started).value());
    std::string log;
    auto complete = [&] {
      return std::all_of(wanted.begin(), wanted.end(),
                         [&](const std::string& line) { return log.find(line) != log.npos; });
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool lingering = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!lingering && complete()) {
        if (linger.count() == 0) break;
        lingering = true;
        deadline = std::chrono::steady_clock::now() + linger;
      }
      pollfd fd{shell_->stderr_pipe().get(), POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
      if (n <= 0) break;
      log.append(buffer, static_cast<std::size_t>(n));
    }
    return log;
  }

  wendro::testing::TempDir dir_;
  std::string runtime_;
  std::string display_;
  std::string path_;
  std::optional<wendro::testing::HeadlessSway> sway_;
  std::optional<base::Child> shell_;
};

}  // namespace wendro::shell::test
