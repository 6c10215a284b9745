// wendroctl against the real daemon from the bin folder, where the daemon counts it as the shell.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/child_process.hpp"
#include "ctl/ctl_process.hpp"
#include "proto/project_version.hpp"
#include "testing/test_env.hpp"

namespace wendro::ctl {
namespace {

using testing::CtlRun;
using testing::run_wendroctl;

class WendrodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string daemon = wendro::testing::program("wendrod");
    if (::access(daemon.c_str(), X_OK) != 0) GTEST_SKIP() << "wendrod is not built";
    for (const char* name : {"run", "data", "home", "apps"}) {
      ASSERT_EQ(::mkdir((dir_ / name).c_str(), 0700), 0);
    }
    start(daemon);
  }

  // Starts `daemon` with the test's folders and `extra` ("NAME=VALUE") on top.
  void start(const std::string& daemon, const std::vector<std::string>& extra = {}) {
    env_ = {"WENDRO_SOCKET=" + socket_,
            "XDG_RUNTIME_DIR=" + (dir_ / "run"),
            "XDG_DATA_HOME=" + (dir_ / "data"),
            "HOME=" + (dir_ / "home"),
            "WENDRO_APPS_PATH=" + (dir_ / "apps"),
            "WENDRO_BACKEND=fake"};
    env_.insert(env_.end(), extra.begin(), extra.end());
    base::ChildSpec spec;
    spec.argv = {daemon};
    spec.env_overrides = env_;
    auto started = base::Child::spawn(spec);
    ASSERT_TRUE(started) << started.error().to_string();
    daemon_.emplace(std::move(started).value());
    // The daemon is ready once it answers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (run({"ping"}).status.describe() != "exit status 0") {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "wendrod did not come up";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  void TearDown() override {
    if (daemon_) {
      daemon_->kill(SIGTERM);
      (void)daemon_->wait();
    }
  }

  base::Captured run(std::vector<std::string> args,
                     std::optional<std::string> program = std::nullopt) {
    CtlRun run;
    run.args = std::move(args);
    run.env = env_;
    run.program = std::move(program);
    return run_wendroctl(run);
  }

  wendro::testing::TempDir dir_;
  std::string socket_ = dir_ / "wendrod.sock";
  std::vector<std::string> env_;
  std::optional<base::Child> daemon_;
};

TEST_F(WendrodTest, AnswersTheDaemonLevelCommands) {
  const auto ping = run({"ping"});
  EXPECT_EQ(ping.out,
            "{\n  \"pid\": " + std::to_string(daemon_->pid()) +
                ",\n  \"pong\": true,\n  \"protocol\": 1,\n  \"version\": \"" +
                std::string(proto::kProjectVersion) + "\"\n}\n");

  const auto jobs = run({"jobs"});
  EXPECT_EQ(jobs.status.describe(), "exit status 0") << jobs.err;
  EXPECT_EQ(jobs.out, "[]\n");

  const auto usage = run({"usage"});
  EXPECT_EQ(usage.status.describe(), "exit status 0") << usage.err;
  EXPECT_EQ(usage.out.rfind("{\n", 0), 0u) << usage.out;

  // What the backend reports is its own business here; the call must go through.
  const auto status = run({"status"});
  EXPECT_EQ(status.status.describe(), "exit status 0") << status.err;
  EXPECT_EQ(status.out.rfind("{", 0), 0u) << status.out;

  const auto notify = run({"notify", "Backup done"});
  EXPECT_EQ(notify.status.describe(), "exit status 0") << notify.err;
  EXPECT_EQ(notify.out, "true\n");

  const auto session = run({"session", "volume", "mute"});
  EXPECT_EQ(session.status.describe(), "exit status 0") << session.err;
  EXPECT_EQ(session.out, "{\n  \"ok\": true\n}\n");
}

TEST_F(WendrodTest, RefusalsCarryTheDaemonsText) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"session", "brightness", "mute"},
       "Error: session.command failed\n\nCaused by:\n    brightness takes one of [\"up\", "
       "\"down\"] (code -32602)\n"},
      {{"session", "reboot"},
       "Error: session.command failed\n\nCaused by:\n    unknown session command reboot (code "
       "-32602)\n"},
      {{"notify", ""},
       "Error: notify failed\n\nCaused by:\n    notify needs a title (code -32602)\n"},
      // A fresh daemon has no job waiting for a decision.
      {{"accept", "1"},
       "Error: mutation.accept failed\n\nCaused by:\n    job 1 isn't waiting for a decision (code "
       "-32005)\n"},
      {{"reject", "+1"},
       "Error: mutation.reject failed\n\nCaused by:\n    job 1 isn't waiting for a decision (code "
       "-32005)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const auto got = run(c.args);
    EXPECT_EQ(got.status.describe(), "exit status 1");
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, c.err);
  }
}

TEST_F(WendrodTest, WatchReceivesTheSnapshot) {
  base::ChildSpec spec;
  spec.argv = {wendro::testing::program("wendroctl"), "watch"};
  spec.env_overrides = env_;
  spec.out = base::Stdio::kPipe;
  auto started = base::Child::spawn(spec);
  ASSERT_TRUE(started) << started.error().to_string();
  base::Child watch = std::move(started).value();

  // The snapshot begins with usage and model readiness; read until both have arrived.
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (out.find("\"type\":\"model.ready\"") == std::string::npos ||
         out.find("\"type\":\"usage\"") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << out;
    pollfd p{watch.stdout_pipe().get(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
    ASSERT_GT(n, 0) << out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  // One event object per line, and nothing for the reply to the subscription.
  EXPECT_EQ(out.find("true\n"), std::string::npos) << out;
  EXPECT_EQ(out.rfind("{\"", 0), 0u) << out;

  // Shutting the daemon down ends the stream, and the watch with success.
  daemon_->kill(SIGTERM);
  ASSERT_TRUE(daemon_->wait());
  daemon_.reset();
  auto ended = watch.wait();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->describe(), "exit status 0");
}

constexpr char kShellOnly[] =
    "Error: apps.generate failed\n\nCaused by:\n    only the shell can create apps (this needs a "
    "real user action) (code -32003)\n";

// Code in an app's sandbox that can run the shell's own program, at its own path, with the
// daemon's socket, is still not the user at the shell: it does not see the daemon's file system.
TEST_F(WendrodTest, TheShellsProgramInASandboxIsNotTheShell) {
  const auto outside = run({"run", "a timer"});
  EXPECT_EQ(outside.status.describe(), "exit status 0") << outside.err;
  EXPECT_NE(outside.out.find("\"job\": 1"), std::string::npos) << outside.out;

  const std::string ctl = wendro::testing::program("wendroctl");
  base::ChildSpec spec;
  spec.argv = {"bwrap", "--die-with-parent", "--unshare-all",
               "--ro-bind", "/usr", "/usr", "--symlink", "usr/bin", "/bin",
               "--symlink", "usr/lib", "/lib", "--symlink", "usr/lib64", "/lib64",
               "--proc", "/proc", "--dev", "/dev",
               "--ro-bind", ctl, ctl, "--bind", socket_, socket_,
               "--setenv", "WENDRO_SOCKET", socket_,
               "--", ctl, "run", "a timer"};
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kPipe;
  auto inside = base::run_captured(spec, {}, std::chrono::seconds(60));
  ASSERT_TRUE(inside) << inside.error().to_string();
  EXPECT_EQ(inside->status.describe(), "exit status 1") << inside->err;
  EXPECT_EQ(inside->out, "");
  EXPECT_EQ(inside->err, kShellOnly);

  // The refusal created nothing: the one job is the one asked for outside.
  const auto jobs = run({"jobs"});
  EXPECT_EQ(jobs.out.find("\"id\": 2"), std::string::npos) << jobs.out;
}

// The daemon's programs side by side inside the SDK folder that every sandbox shows (as in an
// installed system, where they all lie in /usr/bin): an app's sandbox shows none of them that
// could give a caller the shell's class.
class ProgramsInTheSdkFolder : public WendrodTest {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    // The sandbox runs the window host, so it must be there to be bound (the sanitized build
    // has no window programs).
    for (const char* name : {"wendrod", "wendro-host"}) {
      if (::access(wendro::testing::program(name).c_str(), X_OK) != 0) {
        GTEST_SKIP() << name << " is not built";
      }
    }
    for (const char* name : {"run", "data", "home", "apps"}) {
      ASSERT_EQ(::mkdir((dir_ / name).c_str(), 0700), 0);
    }
    sdk_ = dir_ / "sdk";
    fs::copy(wendro::testing::source_dir() + "/sdk", sdk_, fs::copy_options::recursive);
    fs::create_directories(sdk_ + "/bin");
    for (const char* name : {"wendrod", "wendroctl", "wendro-shell", "wendro-host",
                             "wendro-greeter"}) {
      const std::string from = wendro::testing::program(name);
      if (::access(from.c_str(), X_OK) != 0) continue;
      fs::copy_file(from, sdk_ + "/bin/" + name);
      copied_.push_back(name);
    }
    // The daemon's display filter, which it runs beside itself (outside every sandbox).
    fs::copy_file(wendro::testing::program("wendro-wayland-filter"),
                  sdk_ + "/bin/wendro-wayland-filter");
    fs::copy(wendro::testing::source_dir() + "/apps/files", dir_ / "apps/files",
             fs::copy_options::recursive);
    // The sandbox binds the daemon's display; an empty file stands in for it.
    ASSERT_EQ(::close(::creat((dir_ / "run/wayland-0").c_str(), 0600)), 0);
    start(sdk_ + "/bin/wendrod", {"WENDRO_SDK_DIR=" + sdk_, "WAYLAND_DISPLAY="});
  }

  std::string sdk_;
  std::vector<std::string> copied_;
};

TEST_F(ProgramsInTheSdkFolder, NoneRunsInAnAppsSandbox) {
  // Each program is tried with a harmless argument; 126 is the shell's "cannot execute".
  std::vector<std::string> args = {
      "sandbox", "files", "--", "/bin/sh", "-c",
      "for p do timeout -s KILL 20 \"$p\" --help </dev/null >/dev/null 2>&1; "
      "echo \"${p##*/} $?\"; done",
      "sh"};
  std::string want;
  for (const auto& name : copied_) {
    if (name == "wendro-host") continue;  // the window host the sandbox is made to run
    args.push_back(sdk_ + "/bin/" + name);
    want += name + " 126\n";
  }
  const auto got = run(args, sdk_ + "/bin/wendroctl");
  EXPECT_EQ(got.status.describe(), "exit status 0") << got.err;
  EXPECT_EQ(got.out, want) << got.err;

  // Outside, the same copy is the shell.
  const auto outside = run({"run", "a timer"}, sdk_ + "/bin/wendroctl");
  EXPECT_EQ(outside.status.describe(), "exit status 0") << outside.err;
}

}  // namespace
}  // namespace wendro::ctl
