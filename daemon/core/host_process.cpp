/*
 * Recognises a started host's process by its pid together with its start time, because the kernel
 * reuses pids. `note_host_process` stores the pair in the host table under the token, and
 * `is_host_process` later reads the start time again and compares both.
 */
#include "daemon/core/host_process.hpp"

#include <charconv>

#include "base/file_io.hpp"

namespace wendro::daemon::core {

std::optional<std::uint64_t> process_start_time(int pid) {
  if (pid <= 0) return std::nullopt;
  auto stat = base::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  // The program's name comes second, in parentheses, and may hold spaces and parentheses of
  // its own: the fields are counted from the last ")", which is followed by the third.
  std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  constexpr int kStartTimeField = 22;
  // Starts at 2, the name's field, so the first word after ")" counts as 3 and the start time is
  // the 20th word.
  int field = 2;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    std::size_t end = rest.find(' ', i);
    if (end == std::string_view::npos) end = rest.size();
    if (++field == kStartTimeField) {
      std::uint64_t value = 0;
      auto [ptr, ec] = std::from_chars(rest.data() + i, rest.data() + end, value);
      // The whole word must be a number; "12x" gives none.
      if (ec != std::errc() || ptr != rest.data() + end) return std::nullopt;
      return value;
    }
    i = end;
  }
  return std::nullopt;
}

void note_host_process(State& state, const std::string& token, int pid) {
  // Read before the state is locked, so the lock is not held during file access.
  auto start = process_start_time(pid);
  if (!start) return;
  auto inner = lock_state(state);
  auto it = inner->hosts.find(token);
  // An unknown token is ignored, and a process already noted is never replaced.
  if (it == inner->hosts.end() || it->second.process) return;
  it->second.process = HostProcess{pid, *start};
}

bool is_host_process(const State& state, int pid) {
  auto start = process_start_time(pid);
  if (!start) return false;
  auto inner = lock_state(state);
  for (const auto& [token, entry] : inner->hosts) {
    if (entry.process && entry.process->pid == pid && entry.process->start_time == *start) {
      return true;
    }
  }
  return false;
}

}  // namespace wendro::daemon::core
