#include "ctl/api_key_prompt.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <string_view>

#include "ctl/output.hpp"
#include "proto/jsonrpc.hpp"
#include "proto/unicode.hpp"

namespace wendro::ctl {
namespace {

constexpr std::string_view kPrompt = "Paste the API key and press Enter:\n";
constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What a signal handler needs to give the terminal back. Written only while no handler of ours
// is installed.
termios g_saved_mode{};
int g_terminal = -1;

void restore_terminal_and_reraise(int signal_number) {
  ::tcsetattr(g_terminal, TCSANOW, &g_saved_mode);
  // The signal stays blocked until this handler returns; then, with the default action back,
  // it ends the process the way it would have without us.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

/// Turns echo off on a terminal for its lifetime. Handlers for the signals that end a program
/// from the keyboard or the session restore the terminal first, so a cancelled prompt never
/// leaves the user typing blind.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    termios mode{};
    if (::tcgetattr(fd_, &mode) != 0) return;
    g_saved_mode = mode;
    g_terminal = fd_;
    for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
      struct sigaction action {};
      action.sa_handler = restore_terminal_and_reraise;
      sigemptyset(&action.sa_mask);
      for (int other : kRestoringSignals) sigaddset(&action.sa_mask, other);
      ::sigaction(kRestoringSignals[i], nullptr, &previous_[i]);
      // A signal the caller chose to ignore stays ignored.
      if (previous_[i].sa_handler == SIG_IGN) continue;
      ::sigaction(kRestoringSignals[i], &action, nullptr);
      installed_[i] = true;
    }
    termios quiet = mode;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = ::tcsetattr(fd_, TCSANOW, &quiet) == 0;
  }

  ~EchoOff() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &g_saved_mode);
    for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
      if (installed_[i]) ::sigaction(kRestoringSignals[i], &previous_[i], nullptr);
    }
  }

  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  bool active_ = false;
  struct sigaction previous_[std::size(kRestoringSignals)]{};
  bool installed_[std::size(kRestoringSignals)] = {};
};

/// One line from `fd` with its line end; what is left at the end of input when there is no
/// line end, the empty text at once at the end of input.
base::Result<std::string> read_line(int fd) {
  std::string line;
  char buffer[512];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error(proto::os_error_text(errno));
    }
    if (n == 0) return line;
    const std::string_view chunk(buffer, static_cast<std::size_t>(n));
    const auto end = chunk.find('\n');
    if (end != std::string_view::npos) {
      line.append(chunk.substr(0, end + 1));
      return line;
    }
    line.append(chunk);
  }
}

}  // namespace

base::Result<std::string> read_api_key(int in, int err) {
  (void)write_all(err, kPrompt);
  std::string line;
  if (::isatty(in)) {
    EchoOff quiet(in);
    WENDRO_TRY_ASSIGN(line, read_line(in));
    // The user's Enter was not echoed either; end the prompt's line for them.
    (void)write_all(err, "\n");
  } else {
    WENDRO_TRY_ASSIGN(line, read_line(in));
  }
  if (!proto::is_valid_utf8(line)) return base::Error("the API key is not valid UTF-8");
  return std::string(proto::trim_white_space(line));
}

}  // namespace wendro::ctl
