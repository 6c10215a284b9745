#include "daemon/core/live_jobs_end.hpp"

#include <variant>

#include <asio/this_coro.hpp>

#include "daemon/core/event_bus.hpp"

namespace wendro::daemon::core {

asio::awaitable<void> end_live_jobs(StatePtr state) {
  // Subscribed before the first look at the table, so a job that finishes between that look
  // and the wait still wakes the wait with its final event.
  auto receiver = EventBus::subscribe(state->events, co_await asio::this_coro::executor);
  for (;;) {
    {
      auto inner = lock_state(*state);
      // A live job keeps its token's sender until the update that stores its final state.
      if (inner->job_cancel.empty()) co_return;
      for (const auto& [id, token] : inner->job_cancel) token.cancel();
    }
    EventBus::Received received = co_await receiver->next();
    if (std::holds_alternative<EventBus::Closed>(received)) co_return;
  }
}

}  // namespace wendro::daemon::core
