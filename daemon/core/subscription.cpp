#include "daemon/core/subscription.hpp"

#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "base/log.hpp"

namespace wendro::daemon::core {
namespace {

asio::awaitable<void> forward_events(std::unique_ptr<EventBus::Receiver> receiver,
                                     OutQueue::Producer producer, EventFilter filter) {
  for (;;) {
    EventBus::Received got = co_await receiver->next();
    if (auto* event = std::get_if<std::shared_ptr<const Event>>(&got)) {
      if (!filter(**event)) continue;
      if (!producer.push(event_notification(**event))) co_return;
    } else if (auto* lagged = std::get_if<EventBus::Lagged>(&got)) {
      base::log_line("subscriber lagged by " + std::to_string(lagged->missed) + " events");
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
    for (const Event& event : events) producer.push(event_notification(event));
  }
  asio::co_spawn(state->runtime,
                 forward_events(std::move(receiver), std::move(producer), filter),
                 asio::detached);
}

}  // namespace wendro::daemon::core
