/*
 * Runs one model round as a child process and turns its line-wise JSON output into a reply or an
 * error. A separate thread feeds the user message while the calling thread polls output, errors,
 * exit and cancellation together. Complete output lines go through handle_cli_line, which streams
 * progress to the sink and keeps the result line. When the child has ended, that result becomes
 * the reply, or it is classified as a failure together with the error text and the exit status.
 */
#include "daemon/backends/claude_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/child_process.hpp"
#include "daemon/backends/backend_timings.hpp"
#include "daemon/backends/child_env.hpp"
#include "daemon/backends/text_util.hpp"

namespace wendro::daemon::backends {
namespace {

using Clock = std::chrono::steady_clock;

// Null for a missing key and for a value that is not an object, so lookups can be chained on
// untrusted shapes without exceptions. The pointer borrows from the object, and a key holding JSON
// null still gives a pointer.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Missing, negative, fractional and non-numeric values count as 0, so an odd usage report never
// spoils a reply.
std::uint64_t count_of(const nlohmann::json* usage, const char* key) {
  if (!usage) return 0;
  const nlohmann::json* v = member(*usage, key);
  if (!v) return 0;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  }
  return 0;
}

/// Removes the system-prompt file when the run ends, however it ends.
struct FileRemover {
  std::string path;
  ~FileRemover() { ::unlink(path.c_str()); }
};

/// Writes the user message and closes standard input. A program that exits early closes its
/// end; the failed write is then ignored, so SIGPIPE is blocked on this thread alone.
void write_cli_stdin(base::UniqueFd fd, std::string message) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
  std::string_view rest(message);
  while (!rest.empty()) {
    ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

/// After the program has exited, how long its pipes may stay open: anything it left running
/// could hold them for as long as it likes.
constexpr auto kDrainAfterExit = std::chrono::seconds(2);

/// Whether the child has exited, without reaping it: while it stays unreaped its process group
/// id cannot be taken by anyone else, so the group can still be ended safely.
bool has_exited(pid_t pid) {
  // With WNOHANG, waitid also returns 0 when the child still runs. The zeroed si_pid then stays 0
  // and differs from the pid. ECHILD means there is nothing left to wait for, which counts as
  // exited.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD;
  }
  return info.si_pid == pid;
}

// The conversion cuts off fractions, so 1 ms is added to avoid waking just before the deadline:
// 2.7 ms left gives 3. Five minutes left gives 60,000, and the caller's loop then computes the
// rest again.
int poll_timeout(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<long long>(left.count() + 1, 60'000));
}

}  // namespace

// The user message is absent because it goes through standard input. The line reader depends on
// the stream-json format with partial messages, from which the text deltas come.
std::vector<std::string> claude_run_argv(const std::string& program, const ModelRequest& request,
                                         const std::string& prompt_file) {
  return {program,
          "-p",
          "--output-format",
          "stream-json",
          "--verbose",
          "--include-partial-messages",
          "--model",
          request.model,
          "--effort",
          request.effort,
          "--system-prompt-file",
          prompt_file,
          "--tools",
          "",
          "--strict-mcp-config",
          "--setting-sources",
          "",
          "--disable-slash-commands",
          "--no-session-persistence"};
}

void handle_cli_line(CliRunState& state, std::string_view line, const ProgressSink& sink) {
  auto value = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return;
  const nlohmann::json* type = member(value, "type");
  if (!type || !type->is_string()) return;
  // This refers into the parsed value, so the value may be moved away only after the last
  // comparison of the type.
  const std::string& t = type->get_ref<const std::string&>();
  if (t == "rate_limit_event") {
    const nlohmann::json* info = member(value, "rate_limit_info");
    // A report without details still reaches the sink, with JSON null as its content.
    if (sink) sink(LimitsInfo{info ? *info : nlohmann::json()});
  } else if (t == "stream_event") {
    const nlohmann::json* parent = member(value, "parent_tool_use_id");
    if (parent && !parent->is_null()) return;  // a sub-agent's text is not the reply
    const nlohmann::json* event = member(value, "event");
    if (!event) return;
    const nlohmann::json* event_type = member(*event, "type");
    // A type that is not a string compares unequal here, so it is skipped like any other event.
    if (!event_type || *event_type != "content_block_delta") return;
    const nlohmann::json* delta = member(*event, "delta");
    if (!delta) return;
    const nlohmann::json* delta_type = member(*delta, "type");
    const nlohmann::json* text = member(*delta, "text");
    if (delta_type && *delta_type == "text_delta" && text && text->is_string() && sink) {
      sink(TextPiece{text->get<std::string>()});
    }
  } else if (t == "result") {
    // Error results are kept too; whether the round succeeded is judged only after the program has
    // ended. A later result line replaces an earlier one.
    state.result = std::move(value);
  }
}

ModelReply cli_reply_from_result(const nlohmann::json& result) {
  ModelReply reply;
  const nlohmann::json* usage = member(result, "usage");
  reply.input_tokens = count_of(usage, "input_tokens");
  reply.output_tokens = count_of(usage, "output_tokens");
  reply.cache_read_input_tokens = count_of(usage, "cache_read_input_tokens");
  reply.cache_creation_input_tokens = count_of(usage, "cache_creation_input_tokens");
  const nlohmann::json* cost = member(result, "total_cost_usd");
  reply.cost_usd = cost && cost->is_number() ? cost->get<double>() : 0.0;
  const nlohmann::json* reason = member(result, "stop_reason");
  if (reason && reason->is_string()) reply.stop_reason = reason->get<std::string>();
  return reply;
}

// The order decides when several signs appear: sign-in phrases win over limits, and limits over
// the general error. A result text of "Please log in: usage limit" is thus reported as not signed
// in.
ModelError classify_cli_failure(const std::optional<nlohmann::json>& result,
                                std::string_view stderr_text, std::optional<int> exit_code,
                                int signal) {
  std::string r;
  if (result) {
    const nlohmann::json* text = member(*result, "result");
    if (text && text->is_string()) r = std::string(trim(text->get_ref<const std::string&>()));
  }
  // Both texts are searched as one in lower case, so the phrases below must be lower case as well.
  // A stem such as "authenticat" covers both "authentication" and "authenticated".
  std::string c = ascii_lower(r + " " + std::string(stderr_text));
  static constexpr std::string_view kSignIn[] = {"not logged in", "log in",        "login",
                                                 "logged out",    "authenticat",   "oauth",
                                                 "token expired", "invalid api key"};
  for (auto phrase : kSignIn) {
    if (c.find(phrase) != std::string::npos) {
      // The result text is quoted when there is one, even if the phrase came from standard error.
      return ModelError::not_signed_in(first_chars(r.empty() ? stderr_text : r, 300));
    }
  }
  bool status_429 = false;
  if (result) {
    const nlohmann::json* status = member(*result, "api_error_status");
    status_429 = status && status->is_number_integer() && status->get<std::int64_t>() == 429;
  }
  if (status_429 || c.find("rate limit") != std::string::npos ||
      c.find("usage limit") != std::string::npos) {
    return ModelError::usage_limit(first_chars(r, 300));
  }
  // From the most to the least telling: result text, error text, exit code, signal. An exit with
  // code 3 and no text gives "Claude Code exited with 3".
  if (!r.empty()) return ModelError::other(first_chars(r, 300));
  if (!stderr_text.empty()) return ModelError::other(first_chars(stderr_text, 300));
  if (exit_code) return ModelError::other("Claude Code exited with " + std::to_string(*exit_code));
  return ModelError::other("Claude Code exited with signal " + std::to_string(signal));
}

RoundOutcome run_claude_code(const ModelRequest& request, std::uint64_t job_id,
                             const ClaudeCodeBackend& backend, const ProgressSink& sink,
                             const CancelToken& cancel) {
  std::error_code ec;
  std::filesystem::create_directories(backend.dir, ec);
  if (ec) return ModelError::other("creating " + backend.dir + ": " + ec.message());
  // The job id keeps the prompts of different jobs in the same folder apart.
  std::string prompt_file = backend.dir + "/system-prompt-" + std::to_string(job_id) + ".md";
  {
    std::ofstream out(prompt_file, std::ios::binary | std::ios::trunc);
    if (!out) {
      return ModelError::other("writing " + prompt_file + ": " + std::strerror(errno));
    }
    out << request.system;
    // Buffered text may be written only now, so a full disk can show up first at the close; hence
    // the second test after it.
    out.close();
    if (!out) return ModelError::other("writing " + prompt_file + ": " + std::strerror(errno));
  }
  // Declared before the child, so it is destroyed after the writer has been joined: the prompt
  // file stays in place while the program may still read it.
  FileRemover remove_prompt{prompt_file};

  base::ChildSpec spec;
  spec.argv = claude_run_argv(claude_binary(backend.program), request, prompt_file);
  spec.env = environment_without_api_keys();
  spec.cwd = backend.dir;
  spec.in = spec.out = spec.err = base::Stdio::kPipe;
  spec.own_process_group = true;
  auto spawned = base::Child::spawn(spec);
  if (!spawned) {
    if (is_not_found(spawned.error())) return ModelError::not_installed();
    return ModelError::other("starting Claude Code: " + innermost(spawned.error()));
  }
  base::Child child = std::move(spawned).value();
  auto deadline = Clock::now() + backend_timings().cli_deadline;

  // Writing on this thread could deadlock: a message larger than the pipe's buffer would block
  // until the program reads, while the program may wait for its own output to be drained. The
  // thread owns the descriptor, and its end gives the program end of file.
  std::thread writer(write_cli_stdin, std::move(child.stdin_pipe()), request.user);
  // Joined on every path; by then the child has ended or been killed, so its read end is shut.
  struct Joiner {
    std::thread& t;
    base::Child& c;
    // Runs before the destructors of the thread and the child, since it was declared after them.
    // Destroying a thread that is still joinable would terminate the daemon. The kill comes first
    // so that a write blocked on a full pipe can return.
    ~Joiner() {
      if (t.joinable()) {
        c.kill(SIGKILL);
        t.join();
      }
    }
  } join_writer{writer, child};

  // Every early end of the round after the spawn goes through here: kill, then wait so that the
  // child is reaped, then hand back the error.
  auto stop = [&](ModelError error) -> RoundOutcome {
    child.kill(SIGKILL);
    (void)child.wait();
    return error;
  };

  CliRunState state;
  std::string out_buffer, err_text;
  int out_fd = child.stdout_pipe().get();
  int err_fd = child.stderr_pipe().get();
  bool out_open = true, err_open = true;
  char chunk[8192];
  // Only complete lines are handled and the rest waits for more data: reads of "ab" and "c\nd"
  // pass on "abc" and keep "d". UTF-8 is checked by line and not by read, because a read may split
  // a character. At the end the remainder counts as a line.
  auto take_lines = [&](bool at_end) -> std::optional<ModelError> {
    std::size_t start = 0;
    for (;;) {
      std::size_t nl = out_buffer.find('\n', start);
      if (nl == std::string::npos) break;
      std::string_view line(out_buffer.data() + start, nl - start);
      if (!is_valid_utf8(line)) {
        return ModelError::other(
            "reading Claude Code output: stream did not contain valid UTF-8");
      }
      handle_cli_line(state, line, sink);
      start = nl + 1;
    }
    out_buffer.erase(0, start);
    if (at_end && !out_buffer.empty()) {
      if (!is_valid_utf8(out_buffer)) {
        return ModelError::other(
            "reading Claude Code output: stream did not contain valid UTF-8");
      }
      handle_cli_line(state, out_buffer, sink);
      out_buffer.clear();
    }
    return std::nullopt;
  };

  // Standard output and error are read together, so neither pipe fills while the other is
  // drained; reading ends when both are closed, or a short while after the program exited.
  std::optional<Clock::time_point> drain_until;
  while (out_open || err_open) {
    if (cancel.cancelled()) return stop(ModelError::cancelled());
    auto now = Clock::now();
    if (now >= deadline) return stop(ModelError::other("generation timed out"));
    // Set once, when the exit is first seen: an exit noticed at second 10 ends the reading by
    // second 12, even if a pipe is still held open.
    if (!drain_until && has_exited(child.pid())) drain_until = now + kDrainAfterExit;
    if (drain_until && now >= *drain_until) {
      // What the program left behind still holds a pipe: end it all, keep what was read.
      child.kill(SIGKILL);
      if (out_open) {
        if (auto error = take_lines(true)) return stop(*error);
      }
      break;
    }
    // Until the exit is seen the pidfd wakes the wait; without one, the exit is looked for
    // every 50 ms.
    bool watch_exit = !drain_until && child.pidfd() >= 0;
    // poll skips negative descriptors, so closed pipes drop out while the indices stay fixed. The
    // pidfd must drop out after the exit as well, since it stays readable and would make this loop
    // spin.
    pollfd fds[4] = {{out_open ? out_fd : -1, POLLIN, 0},
                     {err_open ? err_fd : -1, POLLIN, 0},
                     {cancel.fd(), POLLIN, 0},
                     {watch_exit ? child.pidfd() : -1, POLLIN, 0}};
    int wait_ms = poll_timeout(drain_until ? std::min(deadline, *drain_until) : deadline);
    if (!drain_until && child.pidfd() < 0) wait_ms = std::min(wait_ms, 50);
    int n = ::poll(fds, 4, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return stop(ModelError::other(std::string("reading Claude Code output: ") +
                                    std::strerror(errno)));
    }
    if (fds[2].revents != 0) return stop(ModelError::cancelled());
    // Any event leads to a read, not only POLLIN: a hang-up without data is reported as POLLHUP,
    // and only the read of 0 bytes then closes the stream.
    if (out_open && fds[0].revents != 0) {
      ssize_t got = ::read(out_fd, chunk, sizeof chunk);
      if (got < 0 && errno != EINTR && errno != EAGAIN) {
        return stop(ModelError::other(std::string("reading Claude Code output: ") +
                                      std::strerror(errno)));
      }
      if (got == 0) {
        out_open = false;
        if (auto error = take_lines(true)) return stop(*error);
      } else if (got > 0) {
        out_buffer.append(chunk, static_cast<std::size_t>(got));
        if (auto error = take_lines(false)) return stop(*error);
      }
    }
    if (err_open && fds[1].revents != 0) {
      ssize_t got = ::read(err_fd, chunk, sizeof chunk);
      // A read error here just ends this stream, whereas one on standard output fails the round:
      // the error text serves only to explain failures.
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
        err_open = false;
      } else if (got > 0) {
        // Kept as raw bytes and converted at the end, because a character may be split between two
        // reads.
        err_text.append(chunk, static_cast<std::size_t>(got));
      }
    }
  }

  // Both streams are closed; the process normally ends at once. Waiting stays bounded by the
  // deadline and the cancel token all the same.
  std::optional<base::ExitStatus> status;
  while (!(status = child.try_wait())) {
    if (cancel.cancelled()) return stop(ModelError::cancelled());
    if (Clock::now() >= deadline) return stop(ModelError::other("generation timed out"));
    pollfd fds[2] = {{child.pidfd(), POLLIN, 0}, {cancel.fd(), POLLIN, 0}};
    // Without a pidfd only the cancel descriptor is polled, and the exit is looked for every 10
    // ms.
    int wait_ms = child.pidfd() >= 0 ? poll_timeout(deadline) : 10;
    ::poll(child.pidfd() >= 0 ? fds : fds + 1, child.pidfd() >= 0 ? 2 : 1, wait_ms);
  }
  // Joining here leaves the guard nothing to do, so it sends no kill after the child has been
  // reaped.
  writer.join();

  if (state.result) {
    const nlohmann::json* is_error = member(*state.result, "is_error");
    // The result line decides, not the exit status: a result without a true "is_error" gives a
    // reply even after a nonzero exit.
    if (!(is_error && is_error->is_boolean() && is_error->get<bool>())) {
      return cli_reply_from_result(*state.result);
    }
  }
  std::string err_trimmed(trim(utf8_lossy(err_text)));
  std::optional<int> code;
  // Left empty when a signal ended the program, so the classifier names the signal instead.
  if (status->exited) code = status->code;
  return classify_cli_failure(state.result, err_trimmed, code, status->signal);
}

}  // namespace wendro::daemon::backends
