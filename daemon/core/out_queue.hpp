#pragma once

#include <deque>
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>

namespace wendro::daemon::core {

/// A connection's outgoing lines: unbounded, first in first out, used on the runtime thread
/// only. Producers (the reader's replies, the subscription's snapshot and forwarder) each hold
/// a `Producer`; the one consumer is the writer (`write_connection`), which ends when the queue
/// is empty and no producer is left, or when a write fails; later lines are then dropped.
class OutQueue {
 public:
  explicit OutQueue(asio::any_io_executor executor) : wake_(executor), done_(executor) {}

  /// Queues one complete line ("...\n"). False when the writer has ended: the line is dropped.
  bool push(std::string line);
  bool closed() const { return closed_; }
  std::size_t pending() const { return lines_.size(); }

  /// Holds the queue open for the writer while it lives.
  class Producer {
   public:
    explicit Producer(std::shared_ptr<OutQueue> queue);
    Producer(Producer&& other) noexcept : queue_(std::move(other.queue_)) {}
    Producer& operator=(Producer&&) = delete;
    Producer(const Producer&) = delete;
    ~Producer();
    bool push(std::string line) const { return queue_->push(std::move(line)); }
    const std::shared_ptr<OutQueue>& queue() const { return queue_; }

   private:
    std::shared_ptr<OutQueue> queue_;
  };

  /// The writer: writes every line whole, in order; on its end shuts the sending direction.
  static asio::awaitable<void> write_connection(std::shared_ptr<OutQueue> queue,
                                                std::shared_ptr<asio::local::stream_protocol::socket> socket);
  /// Waits until the writer has ended.
  static asio::awaitable<void> wait_closed(std::shared_ptr<OutQueue> queue);

 private:
  void wake();
  void finish();

  std::deque<std::string> lines_;
  int producers_ = 0;
  bool closed_ = false;
  // While the writer waits with nothing in flight, a line may go straight to the socket (the
  // common case of one reply to one request), saving the writer a trip through the scheduler.
  asio::local::stream_protocol::socket* idle_socket_ = nullptr;
  asio::steady_timer wake_;  // the writer waits on it for lines or the last producer's end
  asio::steady_timer done_;  // `wait_closed` waits on it
};

}  // namespace wendro::daemon::core
