/*
 * Watches two slowly changing facts, the number of waiting updates and whether the model backend
 * can run, and announces each only when it differs from the value in the shared state. Both tasks
 * are endless coroutines that sleep, measure, swap the stored value under the state's lock, then
 * log and emit. The update count blocks, so it is handed to the blocking pool.
 */
#include "daemon/core/periodic_tasks.hpp"

#include <cstdlib>
#include <string>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "daemon/core/blocking_pool.hpp"
#include "proto/upgradable.hpp"

namespace wendro::daemon::core {
namespace {

#ifdef WENDRO_TEST_HOOKS
// Takes only a whole non-negative number: "250" sets 250 ms, while "250ms", "-1" or an empty value
// leave the delay as it was.
void override_from_env(const char* name, std::chrono::milliseconds& delay) {
  const char* value = std::getenv(name);
  if (!value || !*value) return;
  char* end = nullptr;
  long long ms = std::strtoll(value, &end, 10);
  if (end && *end == '\0' && ms >= 0) delay = std::chrono::milliseconds(ms);
}
#endif

asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

PeriodicDelays PeriodicDelays::from_env() {
  PeriodicDelays delays;
#ifdef WENDRO_TEST_HOOKS
  override_from_env("WENDRO_TEST_UPDATES_FIRST_MS", delays.updates_first);
  override_from_env("WENDRO_TEST_UPDATES_EVERY_MS", delays.updates_every);
  override_from_env("WENDRO_TEST_MODEL_EVERY_MS", delays.model_every);
#endif
  return delays;
}

void check_updates(State& state) {
  auto count = static_cast<std::uint32_t>(proto::list_upgradable_packages().size());
  bool changed = false;
  {
    // Comparing and storing under one lock means that of two overlapping checks with the same new
    // count only one reports it. The lock ends before the logging and the event.
    auto inner = lock_state(state);
    changed = inner->updates != count;
    inner->updates = count;
  }
  if (!changed) return;
  base::log_line(std::to_string(count) + " software update(s) waiting");
  emit_event(state, UpdatesEvent{count});
}

asio::awaitable<void> updates_task(StatePtr state, PeriodicDelays delays) {
  co_await sleep_for(delays.updates_first);
  for (;;) {
    try {
      // Named first: GCC 12 destroys a lambda built inside a co_await expression twice.
      auto check = [state] { check_updates(*state); };
      co_await run_blocking(std::move(check));
    } catch (...) {
      // A check that ends abnormally is skipped; the next one comes on schedule.
    }
    // Outside the try block, so a failed check also waits the full delay instead of retrying at
    // once.
    co_await sleep_for(delays.updates_every);
  }
}

asio::awaitable<void> model_ready_task(StatePtr state, PeriodicDelays delays) {
  for (;;) {
    // Sleeping first puts the first test one full delay after the start.
    co_await sleep_for(delays.model_every);
    bool ready = backends::backend_available(state->backend);
    bool changed = false;
    {
      auto inner = lock_state(*state);
      changed = inner->model_ready != ready;
      inner->model_ready = ready;
    }
    if (!changed) continue;
    base::log_line(std::string("model ready: ") + (ready ? "true" : "false"));
    emit_event(*state, ModelReadyEvent{ready});
  }
}

}  // namespace wendro::daemon::core
