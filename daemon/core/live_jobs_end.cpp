#include "daemon/core/live_jobs_end.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace wendro::daemon::core {
namespace {

constexpr auto kLook = std::chrono::milliseconds(20);

}  // namespace

asio::awaitable<bool> end_live_jobs(StatePtr state, std::chrono::steady_clock::time_point deadline) {
  state->stopping.cancel();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    {
      auto inner = lock_state(*state);
      // A live job keeps its token's sender until the update that stores its final state.
      if (inner->job_cancel.empty()) co_return true;
      for (const auto& [id, token] : inner->job_cancel) token.cancel();
    }
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    timer.expires_after(kLook);
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace wendro::daemon::core
