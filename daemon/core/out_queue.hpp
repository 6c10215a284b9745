#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>

#include "daemon/core/client_budget.hpp"
#include "proto/client_limits.hpp"

namespace wendro::daemon::core {

/// A connection's outgoing lines, first in first out, used on the runtime thread only.
/// Producers (the reader's replies, the subscription's snapshot and forwarder) each hold a
/// `Producer`; the one consumer is the writer (`write_connection`), which ends when the queue
/// is empty and no producer is left, or when a write fails; later lines are then dropped.
///
/// Replies are never dropped; the reader bounds them by waiting (`wait_unsent_at_most`) before
/// it takes the next request. Event lines are bounded here: while `max_queued_events` (at least
/// one) of them wait, a new one displaces the oldest waiting event line, as the event bus itself
/// does for a receiver that falls behind.
///
/// What waits unsent is charged to the connection's budget account, when it has one.
class OutQueue {
 public:
  static constexpr std::size_t kMaxQueuedEvents = proto::limits::kMaxQueuedEvents;

  explicit OutQueue(asio::any_io_executor executor,
                    std::size_t max_queued_events = kMaxQueuedEvents,
                    std::shared_ptr<ClientBudget::Account> account = nullptr)
      : max_queued_events_(max_queued_events),
        account_(std::move(account)),
        wake_(executor),
        done_(executor),
        drained_(executor) {}

  /// Queues one complete reply line ("...\n"). False when the writer has ended: the line is
  /// dropped.
  bool push(std::string line);
  /// Queues one complete event line, displacing the oldest waiting event line when the queue
  /// already holds its share of them. False when the writer has ended.
  bool push_event(std::string line);
  bool closed() const { return closed_; }
  /// What the lines the socket has not taken yet cost: the bytes being written, and for each
  /// waiting entry its bytes with the memory around them (a short line's whole allocation).
  std::size_t unsent() const { return held_ + in_flight_; }
  std::size_t queued_events() const { return events_.size(); }
  /// How many event lines were displaced since the last call.
  std::uint64_t take_dropped();

  /// The peer has gone: nothing more can reach it. The queue closes at once, its lines are
  /// dropped, and the writer and every producer let go of the connection.
  void hang_up();
  /// Runs `fn` when the queue closes (at once when it is closed already), so that a producer
  /// waiting for something else lets go too.
  void on_close(std::function<void()> fn);

  /// Holds the queue open for the writer while it lives.
  class Producer {
   public:
    explicit Producer(std::shared_ptr<OutQueue> queue);
    Producer(Producer&& other) noexcept : queue_(std::move(other.queue_)) {}
    Producer& operator=(Producer&&) = delete;
    Producer(const Producer&) = delete;
    ~Producer();
    bool push(std::string line) const { return queue_->push(std::move(line)); }
    bool push_event(std::string line) const { return queue_->push_event(std::move(line)); }
    const std::shared_ptr<OutQueue>& queue() const { return queue_; }

   private:
    std::shared_ptr<OutQueue> queue_;
  };

  /// The writer: writes every line whole, in order; on its end shuts the sending direction.
  static asio::awaitable<void> write_connection(std::shared_ptr<OutQueue> queue,
                                                std::shared_ptr<asio::local::stream_protocol::socket> socket);
  /// Waits until the writer has ended.
  static asio::awaitable<void> wait_closed(std::shared_ptr<OutQueue> queue);
  /// Waits until at most `limit` bytes are unsent, or the writer has ended.
  static asio::awaitable<void> wait_unsent_at_most(std::shared_ptr<OutQueue> queue,
                                                   std::size_t limit);

 private:
  struct Entry {
    std::string bytes;
    std::uint64_t order = 0;  // entries of both kinds leave in this order
    std::size_t cost = 0;     // its share of `held_`
  };

  bool empty() const { return replies_.empty() && events_.empty(); }
  bool write_now(std::string& line);
  void charge(Entry& entry);
  void enqueued();
  bool take_next(std::string& batch);
  void wake();
  void finish();
  void report();

  std::size_t max_queued_events_;
  std::shared_ptr<ClientBudget::Account> account_;
  std::vector<std::function<void()>> on_close_;
  // Small replies are packed into blocks, so a client that sends many small requests and reads
  // nothing costs about the bytes of its replies, not a string per line.
  std::deque<Entry> replies_;
  std::deque<Entry> events_;  // one line each, so the oldest can give way
  std::uint64_t next_order_ = 0;
  bool reply_block_open_ = false;  // the last reply block takes the next reply
  std::size_t held_ = 0;           // the cost of the waiting entries
  std::size_t in_flight_ = 0;      // bytes of the batch being written
  std::uint64_t dropped_ = 0;
  int producers_ = 0;
  bool closed_ = false;
  // While the writer waits with nothing in flight, a line may go straight to the socket (the
  // common case of one reply to one request), saving the writer a trip through the scheduler.
  asio::local::stream_protocol::socket* idle_socket_ = nullptr;
  asio::steady_timer wake_;     // the writer waits on it for lines or the last producer's end
  asio::steady_timer done_;     // `wait_closed` waits on it
  asio::steady_timer drained_;  // `wait_unsent_at_most` waits on it
};

}  // namespace wendro::daemon::core
