#pragma once

// Reads a child's output stream on a thread of its own, noting when each piece arrived, so that
// a bench can wait for a line and know when it came without ever leaving the stream unread (a
// full pipe would stall the program under measurement).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wendro::bench {

class OutputReader {
 public:
  using Clock = std::chrono::steady_clock;

  /// Reads `fd` (which stays owned by the caller) until its end or until dropped.
  explicit OutputReader(int fd);
  ~OutputReader();
  OutputReader(const OutputReader&) = delete;
  OutputReader& operator=(const OutputReader&) = delete;

  /// When the piece that completed the first match of `needle` arrived; waits until `deadline`.
  std::optional<Clock::time_point> wait_for(const std::string& needle, Clock::time_point deadline);
  /// Whether `needle` has been read so far.
  bool contains(const std::string& needle) const;
  /// Everything read so far.
  std::string text() const;
  /// Waits until the stream has ended (every writer closed it) or `deadline`.
  bool wait_end(Clock::time_point deadline);

 private:
  void run();

  int fd_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  std::vector<std::pair<std::size_t, Clock::time_point>> arrivals_;  // end offset, time
  bool ended_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace wendro::bench
