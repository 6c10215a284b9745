#pragma once

// A daemon stand-in for the shell's start: it answers each connection's request line with what
// the shell needs to come up (no apps, idle handling off, do-not-disturb off) and keeps every
// event stream open, so that the bench can push events down them.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"

namespace wendro::bench {

class StandInDaemon {
 public:
  /// Listens on `path`; exits the program when it cannot.
  explicit StandInDaemon(const std::string& path);
  ~StandInDaemon();
  StandInDaemon(const StandInDaemon&) = delete;
  StandInDaemon& operator=(const StandInDaemon&) = delete;

  /// Sends `count` job events (five jobs in turn, each with a new elapsed time) down every open
  /// event stream; `first` numbers the first one. Returns how many streams took them all.
  int send_job_events(int first, int count);
  /// Forgets the event streams of shells that have ended.
  void drop_streams();

 private:
  void serve();

  base::UniqueFd listener_;
  std::mutex mutex_;
  std::vector<base::UniqueFd> streams_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

/// The two pushes the shell makes to the panel for job event `n` of `send_job_events`, as lines
/// for bare_layer_window.
std::string panel_pushes_for_job_event(int n);

}  // namespace wendro::bench
