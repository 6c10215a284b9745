#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include "daemon/core/event.hpp"

namespace wendro::daemon::core {

/// The daemon's broadcast bus: a ring of the most recent events (256 for the daemon's bus) that
/// every receiver reads from its own position. `send` is safe from any thread and never waits;
/// a receiver that has fallen so far behind that events it had not read were displaced learns
/// how many it lost and goes on with the oldest event still held. Events sent while nobody
/// listens are dropped. Receivers run on one single-threaded executor (the runtime thread).
class EventBus {
 public:
  static constexpr std::size_t kCapacity = 256;

  /// One event read, or how many were lost, or the bus's end.
  struct Lagged {
    std::uint64_t missed = 0;
  };
  struct Closed {};
  using Received = std::variant<std::shared_ptr<const Event>, Lagged, Closed>;

  class Receiver;

  explicit EventBus(std::size_t capacity = kCapacity);
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  /// Broadcasts one event to every current receiver. Holds the bus's own lock for the moment of
  /// the send only.
  void send(Event event);
  /// Ends every receiver's wait with `Closed` once it has read what is left.
  void close();
  /// A new receiver that sees every event sent from now on; `executor` is where it awaits.
  static std::unique_ptr<Receiver> subscribe(const std::shared_ptr<EventBus>& bus,
                                             asio::any_io_executor executor);
  std::size_t receiver_count() const;

 private:
  struct Waker;
  friend class Receiver;

  mutable std::mutex mu_;
  std::size_t capacity_;
  std::vector<std::shared_ptr<const Event>> ring_;  // slot = seq % capacity
  std::uint64_t next_seq_ = 0;  // sequence number the next event gets
  std::uint64_t held_ = 0;      // how many of the newest events the ring holds
  bool closed_ = false;
  std::vector<std::shared_ptr<Waker>> wakers_;
};

class EventBus::Receiver {
 public:
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  /// Waits for the next event. Must be awaited on the receiver's executor.
  asio::awaitable<Received> next();
  /// As `next`, but gives up at `deadline` (none when nothing came by then).
  asio::awaitable<std::optional<Received>> next_until(
      asio::steady_timer::time_point deadline);
  /// The next event if one is ready, without waiting (none when nothing is ready).
  std::optional<Received> try_next();
  /// Ends the wait in progress and every later one with none: the subscriber has gone and its
  /// forwarder should let go at once, not at the next event.
  void stop();

 private:
  friend class EventBus;
  Receiver(std::shared_ptr<EventBus> bus, std::shared_ptr<Waker> waker, std::uint64_t seq);

  std::shared_ptr<EventBus> bus_;
  std::shared_ptr<Waker> waker_;
  std::uint64_t seq_;
  bool stopped_ = false;
};

/// Sends an event on the bus; callable from the runtime thread and from blocking-pool threads.
void emit_event(EventBus& bus, Event event);

}  // namespace wendro::daemon::core
