#pragma once

// Handing work between threads and the GTK main loop. Only the main loop touches windows, web
// views and the shell's state; other threads hand their results over with these.

#include <glib.h>

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/result.hpp"

namespace wendro::shell {

/// Runs `task` once on the default main context, from any thread.
void invoke_on_main(std::function<void()> task);

/// Calls `tick` after `delay_ms` on the main loop, again every `delay_ms` while it returns true.
void add_timeout(unsigned delay_ms, std::function<bool()> tick);

/// Runs `work` on a new thread and hands its result to `done` on the main loop; a thread that
/// ends without a result (it threw) gives "worker thread vanished".
template <class T>
void run_on_worker(std::function<base::Result<T>()> work,
                   std::function<void(base::Result<T>)> done) {
  std::thread([work = std::move(work), done = std::move(done)]() mutable {
    std::shared_ptr<base::Result<T>> result;
    try {
      result = std::make_shared<base::Result<T>>(work());
    } catch (...) {
      result = std::make_shared<base::Result<T>>(base::Error("worker thread vanished"));
    }
    invoke_on_main([done = std::move(done), result]() mutable { done(std::move(*result)); });
  }).detach();
}

/// A first-in first-out channel from any thread to the main loop. Values reach the receiver in
/// the order they were sent; once the receiver is closed, `send` says so.
template <class T>
class MainChannel : public std::enable_shared_from_this<MainChannel<T>> {
 public:
  static std::shared_ptr<MainChannel> create() {
    return std::shared_ptr<MainChannel>(new MainChannel());
  }

  /// Called on the main loop for each value, in order. Set once, on the main thread.
  void set_receiver(std::function<void(T)> receiver) { receiver_ = std::move(receiver); }

  /// From any thread. False when the receiving end is closed.
  bool send(T value) {
    if (closed_) return false;
    bool schedule = false;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(value));
      schedule = !scheduled_;
      scheduled_ = true;
    }
    if (schedule) {
      auto self = this->shared_from_this();
      invoke_on_main([self] { self->drain(); });
    }
    return true;
  }

  void close() { closed_ = true; }
  bool closed() const { return closed_; }

 private:
  MainChannel() = default;

  // Hands over a batch at a time, then yields to the loop: a flood of values (thousands of
  // daemon events) must not keep input, timers and other results waiting until it is through.
  void drain() {
    for (int handed = 0;; ++handed) {
      T value;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty() || closed_) {
          scheduled_ = false;
          queue_.clear();
          return;
        }
        if (handed == kBatch) {
          auto self = this->shared_from_this();
          invoke_on_main([self] { self->drain(); });
          return;
        }
        value = std::move(queue_.front());
        queue_.pop_front();
      }
      if (receiver_) receiver_(std::move(value));
    }
  }

  static constexpr int kBatch = 64;

  std::mutex mutex_;
  std::deque<T> queue_;
  bool scheduled_ = false;
  std::atomic<bool> closed_ = false;
  std::function<void(T)> receiver_;
};

}  // namespace wendro::shell
