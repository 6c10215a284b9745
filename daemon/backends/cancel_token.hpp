#pragma once

#include <chrono>
#include <memory>

namespace wendro::daemon::backends {

/// The cancel signal of one job: a watched boolean shared by every copy. `cancel` sets it from
/// any thread; model rounds test it, sleep on it and poll its file descriptor while they wait
/// for a network reply or a child's output.
class CancelToken {
 public:
  CancelToken();

  void cancel() const;
  bool cancelled() const;

  /// Sleeps up to `duration`; returns true early (at once when already set) on cancellation.
  bool wait_for(std::chrono::milliseconds duration) const;

  /// A descriptor that becomes readable once the token is set, for poll(2) loops.
  int fd() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace wendro::daemon::backends
