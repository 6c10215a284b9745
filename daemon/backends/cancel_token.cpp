/*
 * Carries a one-way stop signal that threads can check, sleep on or poll for. Cancelling sets the
 * flag under the mutex, then wakes the sleepers and makes the descriptor readable.
 */
#include "daemon/backends/cancel_token.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace wendro::daemon::backends {

struct CancelToken::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  bool set = false;
  // If this fails the value is -1: the flag and the waits still work, and `fd` hands out -1.
  int event_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ~Shared() {
    if (event_fd >= 0) ::close(event_fd);
  }
};

CancelToken::CancelToken() : shared_(std::make_shared<Shared>()) {}

void CancelToken::cancel() const {
  {
    std::lock_guard lock(shared_->mutex);
    // Later calls stop here, so the counter is written once.
    if (shared_->set) return;
    shared_->set = true;
  }
  shared_->changed.notify_all();
  if (shared_->event_fd >= 0) {
    // The counter stays non-zero for good, so every poller sees it readable.
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(shared_->event_fd, &one, sizeof one);
  }
}

bool CancelToken::cancelled() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->set;
}

bool CancelToken::wait_for(std::chrono::milliseconds duration) const {
  std::unique_lock lock(shared_->mutex);
  // The flag is tested before sleeping, so a token already cancelled returns true at once; false
  // means the time ran out.
  return shared_->changed.wait_for(lock, duration, [&] { return shared_->set; });
}

int CancelToken::fd() const { return shared_->event_fd; }

}  // namespace wendro::daemon::backends
