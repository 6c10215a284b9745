/*
 * Runs a package in wendro-host's test mode under the cage compositor and gathers the log, the
 * JSON report and the screenshot's colour count for a test to judge. Problems on the way are
 * recorded as test failures, not thrown, so callers get a TestRun back even when parts of it are
 * empty.
 */
#include "apps/tests/host_run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "testing/png_colours.hpp"
#include "testing/test_env.hpp"

namespace wendro::apps {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

std::string package_dir(const std::string& id) {
  return testing::source_dir() + "/apps/" + id;
}

void copy_package(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive, ec);
  // A fatal assertion leaves only this function; the calling test goes on unless it checks for the
  // failure itself.
  ASSERT_FALSE(ec) << "copying " << from << ": " << ec.message();
}

std::size_t screenshot_colours(const std::string& png) { return testing::png_colours(png, 5); }

TestRun run_test_mode(const std::string& package, const std::vector<std::string>& env,
                      const std::optional<std::string>& token,
                      const std::string& keep_screenshot) {
  // Data, report and screenshot go here, so a picture that should outlast the call has to be
  // copied out.
  testing::TempDir out;
  base::ChildSpec spec;
  spec.argv = {"cage",         "--",        testing::program("wendro-host"),
               package,        "--data-dir", out / "data",
               "--test",       "--report",   out / "report.json",
               "--screenshot", out / "smoke.png"};
  spec.env_overrides = {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                        "WLR_LIBINPUT_NO_DEVICES=1", "GDK_BACKEND=wayland",
                        "WENDRO_SDK_DIR=" + testing::source_dir() + "/sdk"};
  spec.env_overrides.insert(spec.env_overrides.end(), env.begin(), env.end());
  // The host reads its token from a descriptor, passed on through cage as the daemon does.
  std::optional<base::UniqueFd> token_end;
  if (token) {
    auto made = base::pipe_holding(*token + "\n");
    if (!made.ok()) {
      ADD_FAILURE() << made.error().to_string();
      return TestRun{};
    }
    token_end = std::move(made).value();
    spec.argv.insert(spec.argv.end(), {"--token-fd", "3"});
    // This is a borrowed descriptor number, so token_end is declared outside the block to keep it
    // open until the child has run.
    spec.pass_fds = {token_end->get()};
  }
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kPipe;
  spec.own_process_group = true;
  TestRun run;
  auto captured = base::run_captured(spec, {}, 90s);
  if (!captured.ok()) {
    ADD_FAILURE() << captured.error().to_string();
    return run;
  }
  run.log = captured->err;
  auto text = base::read_file(out / "report.json");
  EXPECT_TRUE(text.ok()) << "no report; log:\n" << run.log;
  // With exceptions turned off, a malformed report becomes a discarded JSON value instead of
  // ending the test with a throw.
  if (text.ok()) run.report = json::parse(*text, nullptr, false);
  run.colours = screenshot_colours(out / "smoke.png");
  if (!keep_screenshot.empty()) {
    std::error_code ec;
    // The copy is a convenience: its error code is not looked at, so a failed copy does not fail
    // the test.
    fs::copy_file(out / "smoke.png", keep_screenshot, fs::copy_options::overwrite_existing, ec);
  }
  return run;
}

}  // namespace wendro::apps
