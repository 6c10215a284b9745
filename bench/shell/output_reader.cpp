/*
 * A background thread appends what it reads from a descriptor to one text and records, for each
 * piece, the text's new length and the time. Callers look at that state under the same mutex and
 * sleep on a condition variable until it changes. The destructor joins the thread, so the
 * descriptor must stay open until then.
 */
#include "bench/shell/output_reader.hpp"

#include <poll.h>
#include <unistd.h>

namespace wendro::bench {

OutputReader::OutputReader(int fd) : fd_(fd), thread_([this] { run(); }) {}

OutputReader::~OutputReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  thread_.join();
}

void OutputReader::run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) break;
    }
    pollfd fd{fd_, POLLIN, 0};
    // The 50 ms timeout bounds how long a silent stream can delay the next look at stop_, and so
    // the join in the destructor.
    if (::poll(&fd, 1, 50) <= 0) continue;
    char buffer[8192];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    std::lock_guard<std::mutex> lock(mutex_);
    if (n <= 0) {
      ended_ = true;
      changed_.notify_all();
      break;
    }
    text_.append(buffer, static_cast<std::size_t>(n));
    arrivals_.emplace_back(text_.size(), Clock::now());
    changed_.notify_all();
  }
}

std::optional<OutputReader::Clock::time_point> OutputReader::wait_for(const std::string& needle,
                                                                      Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const std::size_t at = text_.find(needle);
    if (at != std::string::npos) {
      // With pieces "rea" and "dy\n" the recorded offsets are 3 and 6; "ready" ends at 5, so the
      // second piece's time is returned, however late the caller asks.
      const std::size_t end = at + needle.size();
      for (const auto& [offset, time] : arrivals_) {
        if (offset >= end) return time;
      }
    }
    if (ended_) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout &&
        text_.find(needle) == std::string::npos) {
      return std::nullopt;
    }
  }
}

bool OutputReader::contains(const std::string& needle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_.find(needle) != std::string::npos;
}

std::string OutputReader::text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_;
}

bool OutputReader::wait_end(Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_until(lock, deadline, [this] { return ended_; });
}

}  // namespace wendro::bench
