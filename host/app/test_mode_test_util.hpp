#pragma once

// The real wendro-host under a headless cage, as the tests of the app window run it: the
// fixture packages, the compositor's environment and a test-mode run read back as its report.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "testing/png_colours.hpp"
#include "testing/test_env.hpp"

namespace wendro::host::app {

inline std::string fixture(const std::string& name) {
  return testing::source_dir() + "/host/app/testdata/" + name;
}

inline std::vector<std::string> cage_env() {
  return {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1",
          "GDK_BACKEND=wayland", "WENDRO_SDK_DIR=" + testing::source_dir() + "/sdk"};
}

/// Runs wendro-host under cage to its end (or kills it after `timeout`); with a token, the host
/// reads it from its --token-fd, passed on through cage as the daemon passes it.
inline base::Captured run_host(const std::vector<std::string>& args, std::vector<std::string> env,
                               std::chrono::seconds timeout = std::chrono::seconds(60),
                               const std::optional<std::string>& token = std::nullopt) {
  base::ChildSpec spec;
  spec.argv = {"cage", "--", testing::program("wendro-host")};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  std::optional<base::UniqueFd> token_end;
  if (token) {
    auto made = base::pipe_holding(*token + "\n");
    EXPECT_TRUE(made.ok());
    if (made.ok()) token_end = std::move(made).value();
    spec.argv.insert(spec.argv.end(), {"--token-fd", "3"});
    if (token_end) spec.pass_fds = {token_end->get()};
  }
  spec.env_overrides = cage_env();
  spec.env_overrides.insert(spec.env_overrides.end(), env.begin(), env.end());
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kPipe;
  spec.own_process_group = true;
  auto captured = base::run_captured(spec, {}, timeout);
  EXPECT_TRUE(captured.ok()) << captured.error().to_string();
  return captured.ok() ? std::move(captured).value() : base::Captured{};
}

struct TestRun {
  nlohmann::json report;
  std::string log;
  std::size_t colours = 0;
};

/// Runs the package folder `package_dir` in test mode; `env` is added to the host's environment.
inline TestRun run_test_mode_in(const std::string& package_dir, bool with_screenshot = true,
                                const std::vector<std::string>& env = {}) {
  testing::TempDir out;
  std::vector<std::string> args = {package_dir, "--data-dir", out / "data",
                                   "--test",    "--report",   out / "report.json"};
  if (with_screenshot) {
    args.push_back("--screenshot");
    args.push_back(out / "smoke.png");
  }
  base::Captured captured = run_host(args, env);
  TestRun run;
  run.log = captured.err;
  auto text = base::read_file(out / "report.json");
  EXPECT_TRUE(text.ok()) << "no report; log:\n" << captured.err;
  if (text.ok()) {
    EXPECT_EQ(text->find('\n'), std::string::npos) << "the report is one line";
    run.report = nlohmann::json::parse(*text, nullptr, false);
  }
  if (with_screenshot) run.colours = testing::png_colours(out / "smoke.png", 7);
  return run;
}

/// Writes a one-page package into `dir`: its manifest, `src/index.html` holding `body`, and
/// `tests/smoke.json` holding `spec`.
inline void write_page_package(const std::string& dir, const std::string& body,
                               const nlohmann::json& spec) {
  namespace fs = std::filesystem;
  fs::create_directories(fs::path(dir) / "src");
  fs::create_directories(fs::path(dir) / "tests");
  ASSERT_TRUE(base::write_file_atomic(
      dir + "/manifest.toml",
      "id = \"page\"\nname = \"Page\"\nversion = \"1.0\"\nicon = \"🧪\"\n"));
  ASSERT_TRUE(base::write_file_atomic(
      dir + "/src/index.html",
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"></head><body>\n" + body +
          "\n</body></html>\n"));
  ASSERT_TRUE(base::write_file_atomic(dir + "/tests/smoke.json", spec.dump()));
}

}  // namespace wendro::host::app
