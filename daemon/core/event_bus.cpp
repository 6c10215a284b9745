/*
 * Broadcasts events through one shared ring that overwrites its oldest entry, so a slow receiver
 * loses events and learns how many instead of holding up the sender. Each receiver reads at its
 * own sequence number under the bus lock. One that finds nothing arms its waker and waits on a
 * timer, which the next `send` or `close` cancels.
 */
#include "daemon/core/event_bus.hpp"

#include <algorithm>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace wendro::daemon::core {

// The timer serves as a wake-up signal, not a clock. Posted cancels share ownership of the waker,
// so one that runs after its receiver is gone still finds a live timer.
struct EventBus::Waker {
  explicit Waker(asio::any_io_executor ex) : executor(ex), timer(ex) {}
  asio::any_io_executor executor;
  asio::steady_timer timer;
  // Set by the receiver (under the bus lock) right before it waits; the first send after that
  // posts one wake-up, so a burst of sends costs one post per receiver.
  std::atomic<bool> armed{false};
};

EventBus::EventBus(std::size_t capacity) : capacity_(capacity), ring_(capacity) {}

void EventBus::send(Event event) {
  auto shared = std::make_shared<const Event>(std::move(event));
  std::vector<std::shared_ptr<Waker>> to_wake;
  {
    std::lock_guard lock(mu_);
    // With no receiver the event is dropped and uses up no sequence number.
    if (closed_ || wakers_.empty()) return;
    ring_[next_seq_ % capacity_] = std::move(shared);
    ++next_seq_;
    held_ = std::min<std::uint64_t>(held_ + 1, capacity_);
    for (auto& waker : wakers_) {
      if (waker->armed.exchange(false)) to_wake.push_back(waker);
    }
  }
  for (auto& waker : to_wake) {
    asio::post(waker->executor, [waker] { waker->timer.cancel(); });
  }
}

void EventBus::close() {
  std::vector<std::shared_ptr<Waker>> to_wake;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    to_wake = wakers_;
  }
  for (auto& waker : to_wake) {
    asio::post(waker->executor, [waker] { waker->timer.cancel(); });
  }
}

// Registers and reads the next sequence number under one lock, so the receiver gets every later
// event in turn and none sent before.
std::unique_ptr<EventBus::Receiver> EventBus::subscribe(const std::shared_ptr<EventBus>& bus,
                                                        asio::any_io_executor executor) {
  auto waker = std::make_shared<Waker>(executor);
  std::lock_guard lock(bus->mu_);
  bus->wakers_.push_back(waker);
  return std::unique_ptr<Receiver>(new Receiver(bus, std::move(waker), bus->next_seq_));
}

std::size_t EventBus::receiver_count() const {
  std::lock_guard lock(mu_);
  return wakers_.size();
}

EventBus::Receiver::Receiver(std::shared_ptr<EventBus> bus, std::shared_ptr<Waker> waker,
                             std::uint64_t seq)
    : bus_(std::move(bus)), waker_(std::move(waker)), seq_(seq) {}

EventBus::Receiver::~Receiver() {
  std::lock_guard lock(bus_->mu_);
  auto& wakers = bus_->wakers_;
  wakers.erase(std::remove(wakers.begin(), wakers.end(), waker_), wakers.end());
}

std::optional<EventBus::Received> EventBus::Receiver::try_next() {
  EventBus& bus = *bus_;
  std::lock_guard lock(bus.mu_);
  // With a capacity of 4 and 6 events sent, the oldest still held is 2; a receiver at 0 gets
  // Lagged with 2, then goes on from event 2.
  std::uint64_t oldest = bus.next_seq_ - bus.held_;
  if (seq_ < oldest) {
    Lagged lagged{oldest - seq_};
    seq_ = oldest;
    return Received(lagged);
  }
  if (seq_ < bus.next_seq_) {
    return Received(bus.ring_[seq_++ % bus.capacity_]);
  }
  // Checked after the ring, so events sent before the close are still delivered.
  if (bus.closed_) return Received(Closed{});
  // Nothing to read: ask the next send for a wake-up before the lock goes.
  waker_->armed.store(true);
  return std::nullopt;
}

asio::awaitable<EventBus::Received> EventBus::Receiver::next() {
  for (;;) {
    auto got = co_await next_until(asio::steady_timer::time_point::max());
    if (got) co_return std::move(*got);
  }
}

asio::awaitable<std::optional<EventBus::Received>> EventBus::Receiver::next_until(
    asio::steady_timer::time_point deadline) {
  for (;;) {
    if (stopped_) co_return std::nullopt;
    if (auto got = try_next()) co_return got;
    if (asio::steady_timer::clock_type::now() >= deadline) co_return std::nullopt;
    // The wake-up is posted to this same single-threaded executor, so it cannot run before
    // this wait is in place.
    waker_->timer.expires_at(deadline);
    std::error_code ec;
    // Redirecting the error keeps a cancelled wait from throwing. The loop then checks everything
    // again, so a stray wake-up does no harm.
    co_await waker_->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

// The flag is set before the cancel so that the resumed wait sees it. Neither is guarded by the
// lock, so call this on the receiver's own executor.
void EventBus::Receiver::stop() {
  stopped_ = true;
  waker_->timer.cancel();
}

void emit_event(EventBus& bus, Event event) { bus.send(std::move(event)); }

}  // namespace wendro::daemon::core
