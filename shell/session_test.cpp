#include "shell/session.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/file_io.hpp"
#include "shell/fake_tools.hpp"
#include "shell/idle.hpp"
#include "testing/test_env.hpp"

namespace wendro::shell {
namespace {

using namespace std::chrono_literals;

// Fits only actions that call back before run_session_action returns, because the callback writes
// to a local by reference. The starting text "not called" keeps a callback that never ran apart
// from success, which is an empty optional.
std::optional<std::string> run_now(const std::string& action) {
  std::optional<std::string> result = "not called";
  run_session_action(action, [&](std::optional<std::string> error) { result = error; });
  return result;
}

TEST(SessionTest, ActionsRunTheirPrograms) {
  struct Case {
    const char* action;
    std::vector<std::pair<const char*, const char*>> env;
    const char* calls;
  };
  // A null value in env means the variable is removed. Without LABWC_PID, log-out goes through
  // pkill, and without USER the user name becomes "nobody".
  const Case cases[] = {
      {"restart", {}, "systemctl reboot\n"},
      {"shutdown", {}, "systemctl poweroff\n"},
      {"logout", {{"LABWC_PID", "4242"}}, "labwc --exit\n"},
      {"logout", {{"USER", nullptr}}, "pkill -u nobody -x labwc\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.calls);
    FakeTools tools;
    for (const char* tool : {"systemctl", "labwc", "pkill", "kill"}) tools.add(tool);
    // A value inherited from a real labwc session would send the pkill row down the "labwc --exit"
    // path.
    unsetenv("LABWC_PID");
    for (const auto& [name, value] : c.env) {
      if (value) setenv(name, value, 1); else unsetenv(name);
    }
    EXPECT_EQ(run_now(c.action), std::nullopt);
    EXPECT_EQ(tools.calls(1), c.calls);
    unsetenv("LABWC_PID");
  }
}

TEST(SessionTest, FailedLabwcExitFallsBackToKill) {
  FakeTools tools;
  // The failing exit status makes log-out go on to kill, with the pid taken from LABWC_PID.
  tools.add("labwc", "exit 1");
  tools.add("kill");
  setenv("LABWC_PID", "4242", 1);
  EXPECT_EQ(run_now("logout"), std::nullopt);
  EXPECT_EQ(tools.calls(2), "labwc --exit\nkill 4242\n");
  unsetenv("LABWC_PID");
  EXPECT_EQ(run_now("dance"), "unknown session action dance");
}

TEST(SessionTest, MissingProgramIsReported) {
  FakeTools tools;
  setenv("PATH", tools.dir().path().c_str(), 1);
  auto error = run_now("shutdown");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("couldn't shut down: ", 0), 0u) << *error;
}

TEST(SessionTest, SuspendWaitsForTheLock) {
  FakeTools tools;
  tools.add("systemctl");
  // The delay keeps the lock command running past the return of run_session_action, so the "not
  // yet" check sees the waiting state.
  tools.add("wendro-lock", "sleep 0.3");
  setenv("WENDRO_LOCK_CMD", (tools.dir() / "wendro-lock").c_str(), 1);
  std::optional<std::string> result = "not yet";
  run_session_action("suspend", [&](std::optional<std::string> error) { result = error; });
  EXPECT_EQ(result, "not yet") << "suspend waits for the lock to show";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Success (empty) and an error text both end the loop; the deadline bounds it if the callback
  // never comes.
  while (result && *result == "not yet" && std::chrono::steady_clock::now() < deadline) {
    // The wait for the lock advances only while the default main context is iterated. FALSE keeps
    // the iteration from blocking, so the deadline is still checked.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(result, std::nullopt);
  // Each record is the program name, a space and its arguments, hence the trailing space after a
  // lock command without any.
  EXPECT_EQ(tools.calls(2), "wendro-lock \nsystemctl suspend\n");
  unsetenv("WENDRO_LOCK_CMD");
}

TEST(SessionTest, CanSuspend) {
  struct Case {
    const char* virt;
    const char* busctl;
    bool expected;
  };
  // Exit 0 from systemd-detect-virt means a virtual machine, which outweighs a "yes" from login1.
  // "challenge" means authorization would be needed, and counts as no.
  const Case cases[] = {
      {"exit 0", "echo 's \"yes\"'", false},
      {"exit 1", "echo 's \"yes\"'", true},
      {"exit 1", "echo 's \"challenge\"'", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.busctl);
    FakeTools tools;
    tools.add("systemd-detect-virt", c.virt);
    tools.add("busctl", c.busctl);
    EXPECT_EQ(can_suspend(), c.expected);
  }
}

TEST(SessionTest, UserIdentity) {
  testing::TempDir dir;
  // Ann's name field is cut at the first comma and her second line is ignored. Bob's field is
  // empty, so his login name stands in.
  ASSERT_TRUE(base::write_file_atomic(
      dir / "passwd", "root:x:0:0:root:/root:/bin/bash\nann:x:1000:1000:Ann Lee,,,:/home/ann:/bin/bash\n"
                      "bob:x:1001:1001::/home/bob:/bin/bash\nann:x:1002:1002:Other:/x:/bin/sh\n"));
  std::filesystem::create_directories(dir / "icons");
  ASSERT_TRUE(base::write_file_atomic(dir / "icons/ann", std::string("\x89PNG", 4) + "data"));
  // One byte over the limit; the "max" file below has exactly 1048576 bytes and is still accepted.
  ASSERT_TRUE(base::write_file_atomic(dir / "icons/bob", std::string(1024 * 1024 + 1, 'x')));
  FakeTools tools;
  tools.add("busctl", "exit 1");
  setenv("USER", "ann", 1);
  auto ann = user_identity(dir / "passwd", dir / "icons");
  EXPECT_EQ(ann["real_name"], "Ann Lee");
  EXPECT_EQ(ann["picture"], "data:image/png;base64,iVBOR2RhdGE=");
  setenv("USER", "bob", 1);
  auto bob = user_identity(dir / "passwd", dir / "icons");
  EXPECT_EQ(bob["real_name"], "bob");
  EXPECT_TRUE(bob["picture"].is_null()) << "over 1 MiB";
  ASSERT_TRUE(base::write_file_atomic(dir / "max", std::string(1024 * 1024, 'j')));
  EXPECT_EQ(picture_data_url(dir / "max")->rfind("data:image/jpeg;base64,", 0), 0u);
  ASSERT_TRUE(base::write_file_atomic(dir / "empty", ""));
  EXPECT_EQ(picture_data_url(dir / "empty"), std::nullopt);
}

TEST(IdleTest, SwayidleArguments) {
  struct Case {
    IdleMinutes idle;
    std::optional<std::vector<std::string>> args;
  };
  // Minutes become seconds: 15 gives 900 and 1440 gives 86400. A zero drops that timeout, yet
  // before-sleep stays as long as either one is set; two zeros give no command at all.
  const Case cases[] = {
      {{0, 0}, std::nullopt},
      {{0, 15}, std::vector<std::string>{"swayidle", "-w", "timeout", "900", "wlopm --off '*'",
                                         "resume", "wlopm --on '*'", "before-sleep", "L"}},
      {{1440, 0}, std::vector<std::string>{"swayidle", "-w", "timeout", "86400", "L",
                                           "before-sleep", "L"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idle.lock);
    EXPECT_EQ(swayidle_args(c.idle, "L"), c.args);
  }
}

TEST(IdleTest, LockCommandLookup) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "a/wendro-lock");  // a folder is skipped
  std::filesystem::create_directories(dir / "my bin");
  // Mode 0644 shows that the lookup doesn't ask for the executable bit.
  ASSERT_TRUE(base::write_file_atomic(dir / "my bin/wendro-lock", "", 0644));
  // Copied into a string because the setenv calls below may invalidate the pointer getenv
  // returned.
  const std::string old_path = std::getenv("PATH");
  setenv("PATH", (dir / "a" + ":" + dir / "my bin").c_str(), 1);
  // An empty variable counts as unset, so the PATH search runs.
  setenv("WENDRO_LOCK_CMD", "", 1);
  LockCommand found = lock_command();
  EXPECT_EQ(found.text, dir / "my bin/wendro-lock");
  EXPECT_EQ(found.for_shell(), "'" + dir / "my bin/wendro-lock" + "'");
  // A command from the variable is already shell text and stays unquoted, whereas a path that was
  // found gets quotes, which its space needs.
  setenv("WENDRO_LOCK_CMD", "swaylock -f -c 000000", 1);
  EXPECT_EQ(lock_command().for_shell(), "swaylock -f -c 000000");
  unsetenv("WENDRO_LOCK_CMD");
  // Only the folder named wendro-lock is left on PATH, so the lookup ends at kInstalledLock.
  setenv("PATH", (dir / "a").c_str(), 1);
  EXPECT_EQ(lock_command().text, kInstalledLock);
  // A single quote inside the path closes the quoting, adds an escaped quote and opens it again.
  EXPECT_EQ((LockCommand{"/it's", false}.for_shell()), "'/it'\\''s'");
  setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace wendro::shell
