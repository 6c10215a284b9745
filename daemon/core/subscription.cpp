#include "daemon/core/subscription.hpp"

#include <chrono>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "base/log.hpp"

namespace wendro::daemon::core {
namespace {

using Clock = asio::steady_timer::clock_type;

// Lost events are reported at most this often, so a subscriber that never reads costs one log
// line per interval however many events pass it by.
constexpr auto kLagReportInterval = std::chrono::seconds(1);

// Events are lost two ways, counted together: displaced from the bus before the forwarder read
// them, or displaced from the connection's queue before the writer could send them.
asio::awaitable<void> forward_events(std::shared_ptr<EventBus::Receiver> receiver,
                                     OutQueue::Producer producer, EventFilter filter) {
  // A connection whose peer has gone lets go of its place on the bus at once, not at the next
  // event that would have failed to reach it.
  producer.queue()->on_close([weak = std::weak_ptr<EventBus::Receiver>(receiver)] {
    if (auto alive = weak.lock()) alive->stop();
  });
  std::uint64_t lost = 0;
  Clock::time_point next_report = Clock::time_point::min();
  for (;;) {
    lost += producer.queue()->take_dropped();
    if (lost > 0 && Clock::now() >= next_report) {
      base::log_line("subscriber lagged by " + std::to_string(lost) + " events");
      lost = 0;
      next_report = Clock::now() + kLagReportInterval;
    }
    // With a loss still unreported, wake up in time to report it even if the bus goes quiet.
    auto got = co_await receiver->next_until(lost > 0 ? next_report : Clock::time_point::max());
    if (!got) {
      if (producer.queue()->closed()) co_return;
      continue;
    }
    if (auto* event = std::get_if<std::shared_ptr<const Event>>(&*got)) {
      if (!filter(**event)) continue;
      if (!producer.push_event(event_notification(**event))) co_return;
    } else if (auto* lagged = std::get_if<EventBus::Lagged>(&*got)) {
      lost += lagged->missed;
    } else {
      co_return;
    }
  }
}

}  // namespace

void subscribe_connection(const StatePtr& state, const std::shared_ptr<OutQueue>& queue,
                          bool snapshot, EventFilter filter) {
  // Registered before the snapshot is taken, so nothing falls between the two.
  auto receiver = EventBus::subscribe(state->events, state->runtime);
  OutQueue::Producer producer(queue);
  if (snapshot) {
    std::vector<Event> events;
    {
      auto inner = lock_state(*state);
      events.push_back(UsageEvent{inner->usage});
      events.push_back(ModelReadyEvent{inner->model_ready});
      for (const auto& [id, job] : inner->jobs) events.push_back(JobEvent{job});
      for (const auto& [id, request] : inner->permission_requests) {
        events.push_back(PermissionRequestEvent{request});
      }
      if (inner->updates != 0) events.push_back(UpdatesEvent{inner->updates});
    }
    // The snapshot is what the client starts from: queued whole, like a reply, never displaced.
    for (const Event& event : events) producer.push(event_notification(event));
  }
  asio::co_spawn(state->runtime,
                 forward_events(std::shared_ptr<EventBus::Receiver>(std::move(receiver)),
                                std::move(producer), filter),
                 asio::detached);
}

}  // namespace wendro::daemon::core
