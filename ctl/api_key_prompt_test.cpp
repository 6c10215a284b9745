// "api-key set" on a terminal: the key is not echoed, and the terminal comes back as it was on
// every way out, a signal included.

#include "ctl/api_key_prompt.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/scripted_daemon.hpp"
#include "testing/test_env.hpp"

extern char** environ;

namespace wendro::ctl {
namespace {

using Exchange = wendro::testing::ScriptedDaemon::Exchange;
using wendro::testing::ScriptedDaemon;

std::string drain(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return out;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

/// wendroctl with a pseudo-terminal as its standard input and pipes for its output.
class TerminalRun {
 public:
  explicit TerminalRun(const std::string& socket) {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty");
    master_.reset(master);
    slave_.reset(slave);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    termios mode{};
    ::tcgetattr(slave, &mode);
    mode.c_lflag |= ECHO | ICANON;
    ::tcsetattr(slave, TCSANOW, &mode);
    ::tcgetattr(slave, &before_);

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    const std::string program = wendro::testing::program("wendroctl");
    std::vector<std::string> env_text = {"WENDRO_SOCKET=" + socket};
    for (char** entry = environ; *entry; ++entry) {
      if (std::string(*entry).rfind("WENDRO_SOCKET=", 0) != 0) env_text.push_back(*entry);
    }
    std::vector<char*> env;
    for (auto& entry : env_text) env.push_back(entry.data());
    env.push_back(nullptr);
    const char* argv[] = {program.c_str(), "api-key", "set", nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(slave, 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::execve(argv[0], const_cast<char**>(argv), env.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_.reset(out[0]);
    err_.reset(err[0]);
  }

  ~TerminalRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  /// Waits until the program has turned echo off on the terminal.
  bool wait_for_echo_off() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!(mode().c_lflag & ECHO)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  termios mode() const {
    termios now{};
    ::tcgetattr(slave_.get(), &now);
    return now;
  }
  const termios& before() const { return before_; }

  void type(const std::string& text) {
    ASSERT_EQ(::write(master_.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void signal(int number) { ::kill(pid_, number); }

  /// Waits for the program to end: its wait status.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  std::string out() { return drain(out_.get()); }
  std::string err() { return drain(err_.get()); }
  /// What the terminal showed: the echo, had there been one.
  std::string screen() { return drain(master_.get()); }

 private:
  base::UniqueFd master_, slave_, out_, err_;
  termios before_{};
  pid_t pid_ = -1;
};

TEST(ApiKeyPromptTest, TerminalDoesNotEchoTheKey) {
  wendro::testing::TempDir dir;
  ScriptedDaemon daemon(dir / "d.sock", {{Exchange::Mode::kReply,
                                          R"({"jsonrpc":"2.0","id":1,"result":{"stored":true}})"
                                          "\n"}});
  TerminalRun run(daemon.path());
  ASSERT_TRUE(run.wait_for_echo_off());
  run.type("  sk-ant-secret  \n");
  const int status = run.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(run.mode().c_lflag, run.before().c_lflag);
  EXPECT_EQ(run.screen().find("sk-ant-secret"), std::string::npos);
  // The prompt, then the line end the unechoed Enter did not give.
  EXPECT_EQ(run.err(), "Paste the API key and press Enter:\n\n");
  EXPECT_EQ(run.out(), "{\n  \"stored\": true\n}\n");
  EXPECT_EQ(
      daemon.raw_requests(),
      std::vector<std::string>{
          R"({"jsonrpc":"2.0","id":1,"method":"backend.api_key","params":{"key":"sk-ant-secret"}})"
          "\n"});
}

TEST(ApiKeyPromptTest, SignalRestoresTheTerminalThenEndsTheProgram) {
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(number));
    wendro::testing::TempDir dir;
    ScriptedDaemon daemon(dir / "d.sock", std::vector<Exchange>{});
    TerminalRun run(daemon.path());
    ASSERT_TRUE(run.wait_for_echo_off());
    run.type("sk-half");
    run.signal(number);
    const int status = run.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), number);
    EXPECT_EQ(run.mode().c_lflag, run.before().c_lflag);
    EXPECT_TRUE(daemon.raw_requests().empty());
  }
}

TEST(ApiKeyPromptTest, EndOfInputOnATerminalSendsTheEmptyKey) {
  wendro::testing::TempDir dir;
  ScriptedDaemon daemon(dir / "d.sock",
                        {{Exchange::Mode::kReply, R"({"jsonrpc":"2.0","id":1,"result":null})"
                                                  "\n"}});
  TerminalRun run(daemon.path());
  ASSERT_TRUE(run.wait_for_echo_off());
  run.type(std::string(1, run.before().c_cc[VEOF]));
  const int status = run.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(run.mode().c_lflag, run.before().c_lflag);
  EXPECT_EQ(daemon.raw_requests(),
            std::vector<std::string>{
                R"({"jsonrpc":"2.0","id":1,"method":"backend.api_key","params":{"key":""}})"
                "\n"});
}

}  // namespace
}  // namespace wendro::ctl
