/*
 * Starts the helper through pkexec and turns its output into a MessageStream without blocking the
 * caller. One detached thread feeds the input if there is any, one reads each output pipe, and a
 * last one waits for the process. The pipe threads report to a shared Countdown, and the waiter
 * posts the exit and closes the stream only after that count reaches zero. For a run that failed,
 * root_helper_error then picks one line out of the collected output.
 */
#include "host/system/root_helper_client.hpp"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "accounts/text.hpp"
#include "base/child_process.hpp"
#include "host/system/account_calls.hpp"

namespace wendro::host::system {
namespace {

void wipe(std::string& text) { wipe_secret(text); }

// Takes ownership of both the pipe and the text. The text is wiped whether or not all of it was
// written, and closing the pipe is what gives the helper its end of input.
void feed_helper_stdin(base::UniqueFd fd, std::string text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A helper that exits without reading closes the pipe: the run's code tells the outcome.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  wipe(text);
  fd.reset();
}

/// Counts the run's helper threads down to zero.
class Countdown {
 public:
  explicit Countdown(int count) : count_(count) {}
  void done() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) zero_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The condition is checked before sleeping, so a count that reached zero before this call
    // doesn't block.
    zero_.wait(lock, [&] { return count_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  int count_;
};

int exit_code(const base::Result<base::ExitStatus>& status) {
  if (!status || !status->exited) return -1;
  return status->code;
}

bool starts_with(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::vector<std::string> root_helper_command(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"pkexec", std::string(kRootHelperPath)};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

void read_helper_output(int fd, MessageStream& stream) {
  char buffer[8192];
  // Holds the unfinished line between reads. If one read gives "ab\ncd" and the next "e\n", the
  // first posts "ab" and keeps "cd", and the second posts "cde".
  std::string pending;
  auto post_line = [&](std::string_view raw) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    stream.post(HelperLine{accounts::lossy_utf8(raw)});
  };
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      post_line(std::string_view(pending).substr(start, end - start));
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) post_line(pending);
}

base::Result<MessageStreamPtr> run_root_helper(const std::vector<std::string>& args,
                                               std::optional<std::string> input) {
  // A helper that exits before reading its input must fail the write, not end this process.
  static std::once_flag ignore_sigpipe;
  // The setting holds for the whole process. With it, a write to a closed pipe returns -1 with
  // EPIPE, and feed_helper_stdin stops there.
  std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });

  base::ChildSpec spec;
  spec.argv = root_helper_command(args);
  spec.in = input ? base::Stdio::kPipe : base::Stdio::kNull;
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kPipe;
  auto started = base::Child::spawn(spec);
  if (!started) {
    if (input) wipe(*input);
    return std::move(started).error();
  }
  auto stream = std::make_shared<MessageStream>();
  base::Child child = std::move(started).value();
  base::UniqueFd in = std::move(child.stdin_pipe());
  base::UniqueFd out = std::move(child.stdout_pipe());
  base::UniqueFd err = std::move(child.stderr_pipe());
  // The stdin writer and the readers run detached and count down when done; the waiter waits
  // for that after the process, so every line is posted before the exit.
  auto pending = std::make_shared<Countdown>(input ? 3 : 2);
  try {
    if (input) {
      std::thread([pending, fd = std::move(in), text = std::move(*input)]() mutable {
        feed_helper_stdin(std::move(fd), std::move(text));
        pending->done();
      }).detach();
    }
    for (base::UniqueFd* fd : {&out, &err}) {
      // The captured stream pointer keeps the queue alive while output still arrives, even if the
      // caller has dropped its own. Each pipe has its own reader, so a helper that fills one can't
      // stall while the other is being read.
      std::thread([stream, pending, pipe = std::move(*fd)] {
        read_helper_output(pipe.get(), *stream);
        pending->done();
      }).detach();
    }
    auto wait_process = std::make_shared<base::Child>(std::move(child));
    std::thread([stream, pending, wait_process] {
      int code = exit_code(wait_process->wait());
      // The readers finish when their pipes reach the end, which can be later than the process's
      // own exit if a descendant still holds a pipe open.
      pending->wait();
      stream->post(HelperExit{code});
      stream->close();
    }).detach();
  } catch (const std::system_error& error) {
    // The child is killed and reaped as its owner goes; started threads see their pipes close.
    if (input) wipe(*input);
    return base::Error(std::string("couldn't start a thread: ") + error.what());
  }
  return stream;
}

std::string root_helper_error(int code, std::string_view output) {
  auto lines = accounts::split_lines(output);
  bool blank = true;
  for (auto line : lines) {
    if (!accounts::trim_unicode(line).empty()) blank = false;
  }
  // These codes mean a refused prompt only when nothing but white space was printed. Code 127 with
  // "something\n" goes on to the line search and gives "something".
  if ((code == 126 || code == 127) && blank) return "the password prompt was cancelled or refused";
  // The search runs backwards, so the latest marked line wins even when unmarked lines follow it:
  // "E: first\nE: second\nmore\n" gives "E: second".
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if ((starts_with(*it, "E:") && it->size() >= 2) ||
        (starts_with(*it, "root-helper:") && it->size() >= 12)) {
      return std::string(*it);
    }
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!accounts::trim_unicode(*it).empty()) return std::string(*it);
  }
  return "exit " + std::to_string(code);
}

}  // namespace wendro::host::system
