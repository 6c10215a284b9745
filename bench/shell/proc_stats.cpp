/*
 * Reads process figures from /proc as text and turns them into trees, tick counts and memory
 * tables. The parent links in the stat files give the tree, which both the memory snapshot and the
 * wait for idle walk afresh on each call. Processes may vanish between any two reads, so a failed
 * read yields an empty or negative value that callers skip or clamp.
 */
#include "bench/shell/proc_stats.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace wendro::bench {
namespace {

// The fields of /proc/PID/stat after the name, which may itself hold blanks and parentheses.
std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  // The last parenthesis ends the name: in "12 (a) b) S 1" the fields start at "S", so index 0 is
  // the state and 1 the parent. A process that is gone gives no text and hence no fields.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(text.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

}  // namespace

std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::atoi(name.c_str());
    const std::vector<std::string> fields = stat_fields(pid);
    // Field 4 of stat, the parent, is the second after the name.
    if (fields.size() > 1) children.emplace(std::atoi(fields[1].c_str()), pid);
  }
  std::vector<pid_t> out{root};
  // The list grows while it is walked, which gives breadth-first order; an index is used because
  // push_back may invalidate iterators. The root stays in the list even when it no longer exists.
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto [first, last] = children.equal_range(out[i]);
    for (auto it = first; it != last; ++it) out.push_back(it->second);
  }
  return out;
}

std::string process_name(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

CpuTicks cpu_ticks(pid_t pid) {
  const std::vector<std::string> f = stat_fields(pid);
  // utime, stime, cutime and cstime are stat fields 14 to 17, the 12th to 15th after the name.
  if (f.size() < 15) return {};
  return {std::atoll(f[11].c_str()) + std::atoll(f[12].c_str()),
          std::atoll(f[13].c_str()) + std::atoll(f[14].c_str())};
}

long long rollup_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  // The colon keeps "Pss" from matching a longer name such as "Pss_Dirty". atoll then skips the
  // padding and stops at the unit.
  const std::string key = field + ":";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + key.size());
  }
  return -1;
}

long long MemorySnapshot::total() const {
  long long sum = 0;
  for (const auto& [pid, value] : kib) sum += value;
  return sum;
}

MemorySnapshot memory_snapshot(const std::string& label, pid_t root, const std::string& field) {
  MemorySnapshot snapshot{label, {}, {}};
  for (pid_t pid : process_tree(root)) {
    const long long kib = rollup_kib(pid, field);
    // An unreadable process is left out entirely, so its -1 never lowers the total and the table
    // shows a dash for it.
    if (kib < 0) continue;
    snapshot.kib[pid] = kib;
    snapshot.names[pid] = process_name(pid);
  }
  return snapshot;
}

void print_memory_table(const std::vector<MemorySnapshot>& snapshots, const std::string& field) {
  std::set<pid_t> pids;
  std::map<pid_t, std::string> names;
  for (const auto& s : snapshots) {
    for (const auto& [pid, kib] : s.kib) pids.insert(pid);
    // insert keeps the name from the earliest snapshot when a pid occurs in several.
    names.insert(s.names.begin(), s.names.end());
  }
  std::printf("  %-8s %-18s", "pid", "process");
  for (const auto& s : snapshots) std::printf(" %12s", s.label.c_str());
  std::printf("   (%s, MiB)\n", field.c_str());
  auto cell = [](long long kib) {
    if (kib < 0) {
      std::printf(" %12s", "-");
    } else {
      std::printf(" %12.1f", double(kib) / 1024.0);
    }
  };
  for (pid_t pid : pids) {
    std::printf("  %-8d %-18s", pid, names[pid].c_str());
    for (const auto& s : snapshots) {
      const auto it = s.kib.find(pid);
      cell(it == s.kib.end() ? -1 : it->second);
    }
    std::printf("\n");
  }
  std::printf("  %-8s %-18s", "", "total");
  for (const auto& s : snapshots) cell(s.total());
  std::printf("\n");
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // For 4, 1, 3, 2 the sorted middle pair is 2 and 3, giving 2.5; for an odd count the middle
  // value itself is returned.
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void settle(const std::vector<pid_t>& roots, std::chrono::seconds limit) {
  auto ticks = [&] {
    long long sum = 0;
    for (pid_t root : roots) {
      // A process that ended after the tree was listed reports -1, which counts as 0 here.
      for (pid_t pid : process_tree(root)) sum += std::max(0LL, cpu_ticks(pid).own);
    }
    return sum;
  };
  long long last = ticks();
  for (const auto end = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long long now = ticks();
    if (now - last <= 2) return;
    // Each second is compared with the one before, not with the start: sums of 100, 140 and 141
    // return at the third, since 141 - 140 is within 2.
    last = now;
  }
}

}  // namespace wendro::bench
