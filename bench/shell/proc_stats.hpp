#pragma once

// What /proc tells of a process tree: who is in it, their CPU time and their memory.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace wendro::bench {

/// `root` and every live process below it, parents before their children.
std::vector<pid_t> process_tree(pid_t root);
/// The process's short name, or "" when it is gone.
std::string process_name(pid_t pid);

/// CPU time of a process in clock ticks, -1 when it is gone.
struct CpuTicks {
  long long own = -1;       ///< utime + stime of all its threads
  long long children = -1;  ///< cutime + cstime: children it has waited for, and theirs
};
CpuTicks cpu_ticks(pid_t pid);

/// A field of smaps_rollup ("Pss", "Private_Dirty") in KiB, -1 when unreadable.
long long rollup_kib(pid_t pid, const std::string& field);

/// One smaps_rollup field of every process of a tree at one moment.
struct MemorySnapshot {
  std::string label;
  std::map<pid_t, long long> kib;
  std::map<pid_t, std::string> names;
  long long total() const;
};
MemorySnapshot memory_snapshot(const std::string& label, pid_t root, const std::string& field);

/// Prints snapshots as one table: a row per process, a column per snapshot, in MiB.
void print_memory_table(const std::vector<MemorySnapshot>& snapshots, const std::string& field);

double median(std::vector<double> values);

/// Waits until the trees under `roots` have used at most 2 ticks of CPU in a whole second, or
/// `limit` has passed.
void settle(const std::vector<pid_t>& roots, std::chrono::seconds limit);

}  // namespace wendro::bench
