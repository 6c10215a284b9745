#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "daemon/core/state.hpp"

namespace wendro::daemon::core {

/// When a process started, in clock ticks after boot (the 22nd field of /proc/PID/stat, which
/// the kernel shows for every process); none when there is no such process.
std::optional<std::uint64_t> process_start_time(int pid);

/// Notes `pid` as the process of the host whose token it presented, unless that host's process
/// is noted already: only the host itself is given its token, so the first to present it is the
/// host.
void note_host_process(State& state, const std::string& token, int pid);

/// True when `pid` is a started host's own process, still the same process that presented its
/// token.
bool is_host_process(const State& state, int pid);

}  // namespace wendro::daemon::core
