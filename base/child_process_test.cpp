#include "base/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

namespace wendro::base {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcessTest, CapturesOutputAndStatus) {
  ChildSpec spec;
  spec.argv = {"sh", "-c", "read line; echo \"out:$line:$FOO\"; echo err >&2; exit 3"};
  spec.env_overrides = {"FOO=bar"};
  spec.in = spec.out = spec.err = Stdio::kPipe;
  auto result = run_captured(spec, "hello\n");
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->out, "out:hello:bar\n");
  EXPECT_EQ(result->err, "err\n");
  EXPECT_TRUE(result->status.exited);
  EXPECT_EQ(result->status.code, 3);
}

TEST(ChildProcessTest, ReplacesEnvironmentWhenGiven) {
  ChildSpec spec;
  spec.argv = {"/usr/bin/env"};
  spec.env = std::vector<std::string>{"A=1", "B=2"};
  spec.env_overrides = {"B=3"};
  spec.out = Stdio::kPipe;
  auto result = run_captured(spec);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->out, "A=1\nB=3\n");
}

// A descriptor left open without close-on-exec (by a library, or before a flag could be set)
// never reaches a program; the ones passed on purpose arrive at 3, 4, ... in their order.
TEST(ChildProcessTest, OnlyPassedDescriptorsReachTheChild) {
  UniqueFd stray(::fcntl(STDERR_FILENO, F_DUPFD, 40));
  ASSERT_TRUE(stray);
  auto first = pipe_holding("first\n");
  auto second = pipe_holding("second\n");
  ASSERT_TRUE(first && second);

  ChildSpec spec;
  spec.argv = {"sh", "-c",
               "read a <&3; read b <&4; echo \"$a $b\"; "
               "for fd in 5 " + std::to_string(stray.get()) + "; do "
               "if [ -e /proc/self/fd/$fd ]; then echo \"open $fd\"; fi; done"};
  spec.pass_fds = {first->get(), second->get()};
  spec.out = Stdio::kPipe;
  auto result = run_captured(spec);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->out, "first second\n");
  EXPECT_TRUE(result->status.success()) << result->status.describe();
}

TEST(ChildProcessTest, MissingProgramIsAnError) {
  ChildSpec spec;
  spec.argv = {"wendro-no-such-program"};
  auto result = Child::spawn(spec);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "starting wendro-no-such-program");
}

TEST(ChildProcessTest, TimeOutKillsTheWholeGroup) {
  ChildSpec spec;
  spec.argv = {"sh", "-c", "sleep 30 & sleep 30"};
  spec.out = Stdio::kPipe;
  spec.own_process_group = true;
  auto start = std::chrono::steady_clock::now();
  auto result = run_captured(spec, {}, 200ms);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->timed_out);
  EXPECT_EQ(result->status.signal, SIGKILL);
  // The background sleep held the pipe open: it must have died with the group.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(ChildProcessTest, DroppedChildIsKilledAndReaped) {
  pid_t pid;
  {
    ChildSpec spec;
    spec.argv = {"sleep", "30"};
    auto child = Child::spawn(spec);
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  EXPECT_NE(::kill(pid, 0), 0) << "process " << pid << " outlived its owner";
}

// A helper asked to die with its owner goes when the thread that started it ends, even though
// nobody kills it; a missing program still fails the start.
TEST(ChildProcessTest, ParentDeathSignalEndsTheChildWithItsStarter) {
  std::optional<Child> child;
  std::thread starter([&] {
    ChildSpec spec;
    spec.argv = {"sleep", "30"};
    spec.parent_death_signal = SIGTERM;
    auto started = Child::spawn(spec);
    ASSERT_TRUE(started) << started.error().to_string();
    // The signal is set before the program runs: end the thread only once it does.
    const std::string comm = "/proc/" + std::to_string(started->pid()) + "/comm";
    for (int i = 0; i < 1000; ++i) {
      std::ifstream file(comm);
      std::string name;
      if (std::getline(file, name) && name == "sleep") break;
      std::this_thread::sleep_for(10ms);
    }
    child.emplace(std::move(started).value());
  });
  starter.join();
  ASSERT_TRUE(child);
  auto status = child->wait();
  ASSERT_TRUE(status) << status.error().to_string();
  EXPECT_EQ(status->signal, SIGTERM) << status->describe();

  ChildSpec missing;
  missing.argv = {"wendro-no-such-program"};
  missing.parent_death_signal = SIGTERM;
  auto result = Child::spawn(missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "starting wendro-no-such-program");
}

}  // namespace
}  // namespace wendro::base
