#include "greeter/power.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "base/file_io.hpp"
#include "testing/test_env.hpp"

namespace wendro::greeter {
namespace {

/// Fake system tools first on PATH, each recording its arguments in calls.log.
class PowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir((dir_ / "bin").c_str(), 0755);
    old_path_ = ::getenv("PATH") ? ::getenv("PATH") : "";
    // Only the fakes: a missing fake is a missing program (the fakes need only sh's builtins).
    ::setenv("PATH", (dir_ / "bin").c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  /// A tool that logs "NAME ARGS" and runs `body`.
  void tool(const std::string& name, const std::string& body) {
    std::string path = dir_ / ("bin/" + name);
    ASSERT_TRUE(base::write_file_atomic(path, "#!/bin/sh\necho \"" + name + " $*\" >> '" +
                                                  dir_ / "calls.log" + "'\n" + body + "\n")
                    .ok());
    ::chmod(path.c_str(), 0755);
  }
  void remove_tool(const std::string& name) { ::unlink((dir_ / ("bin/" + name)).c_str()); }
  std::string calls() {
    auto text = base::read_file(dir_ / "calls.log");
    ::unlink((dir_ / "calls.log").c_str());
    return text ? *text : "";
  }

  testing::TempDir dir_;
  std::string old_path_;
};

TEST_F(PowerTest, ProbePower) {
  const std::string kVirt = "systemd-detect-virt --quiet\n";
  const std::string kAsk =
      "busctl call org.freedesktop.login1 /org/freedesktop/login1 "
      "org.freedesktop.login1.Manager CanSuspend\n";
  struct Case {
    const char* name;
    std::optional<std::string> virt;    // body of the fake, none: missing
    std::optional<std::string> busctl;  // body of the fake, none: missing
    bool offered;
    std::string calls;
  };
  const Case cases[] = {
      {"virtual machine: login1 not asked", "exit 0", "echo 's \"yes\"'", false, kVirt},
      {"real machine, can suspend", "exit 1", "echo ' s \"yes\" '", true, kVirt + kAsk},
      {"no detect-virt, can suspend", std::nullopt, "echo 's \"yes\"'", true, kAsk},
      {"exit status of busctl not looked at", "exit 1", "echo 's \"yes\"'; exit 3", true,
       kVirt + kAsk},
      {"login1 says no", "exit 1", "echo 's \"no\"'", false, kVirt + kAsk},
      {"login1 says challenge", "exit 1", "echo 's \"challenge\"'", false, kVirt + kAsk},
      {"busctl missing", "exit 1", std::nullopt, false, kVirt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remove_tool("systemd-detect-virt");
    remove_tool("busctl");
    if (c.virt) tool("systemd-detect-virt", *c.virt);
    if (c.busctl) tool("busctl", *c.busctl);
    EXPECT_EQ(probe_power(), c.offered);
    EXPECT_EQ(calls(), c.calls);
  }
}

TEST_F(PowerTest, RunPowerAction) {
  struct Case {
    const char* name;
    const char* verb;
    const char* body;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"success", "poweroff", "exit 0", std::nullopt},
      {"a stderr line", "poweroff", "echo 'Access denied' >&2; exit 1",
       "Couldn't shut down: Access denied"},
      {"empty first line, indented second", "reboot",
       "printf '\\n   \\n\\t  Interactive authentication required.  \\n' >&2; exit 1",
       "Couldn't restart: Interactive authentication required."},
      {"suspend keeps its verb", "suspend", "echo 'Sleep verb not supported' >&2; exit 1",
       "Couldn't suspend: Sleep verb not supported"},
      {"no stderr", "reboot", "exit 4", "systemctl reboot failed (exit status: 4)"},
      {"only blank stderr", "poweroff", "printf ' \\n\\n' >&2; exit 1",
       "systemctl poweroff failed (exit status: 1)"},
      {"a signal", "reboot", "kill -9 $$", "systemctl reboot failed (signal: 9 (SIGKILL))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tool("systemctl", c.body);
    EXPECT_EQ(run_power_action(c.verb), c.message);
    EXPECT_EQ(calls(), std::string("systemctl --check-inhibitors=no ") + c.verb + "\n");
  }
  remove_tool("systemctl");
  EXPECT_EQ(run_power_action("poweroff"), "couldn't run systemctl: No such file or directory");
}

TEST(ExitStatusTextTest, Forms) {
  EXPECT_EQ(exit_status_text(3 << 8), "exit status: 3");
  EXPECT_EQ(exit_status_text(9), "signal: 9 (SIGKILL)");
  EXPECT_EQ(exit_status_text(6 | 0x80), "signal: 6 (SIGABRT) (core dumped)");
}

}  // namespace
}  // namespace wendro::greeter
