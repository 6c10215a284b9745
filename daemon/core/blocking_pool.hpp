#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace wendro::daemon::core {

/// The daemon's pool for blocking work (git, SQLite, file copies, external programs). Made on
/// first use; `run_daemon` lets work already running finish at shut-down, up to the stop's
/// deadline.
asio::thread_pool& blocking_pool();

/// Counts the work that `run_blocking` has handed to the pool and that has not finished yet.
class PoolWorkCount {
 public:
  static void begin();
  static void end();
  /// Waits until no such work is left or `deadline` has passed; true when none is left.
  static bool wait_idle(std::chrono::steady_clock::time_point deadline);
};

/// Runs `fn` on the blocking pool and resumes the awaiting coroutine on its own executor (the
/// runtime thread) with `fn`'s result. An exception thrown by `fn` is rethrown at the
/// `co_await`, so the caller can turn a failed task into an error reply.
///
///   auto work = [app] { return app_history(app); };
///   nlohmann::json history = co_await run_blocking(std::move(work));
///
/// Name the function first, as above: GCC 12 destroys a lambda (or any aggregate) that is built
/// inside a `co_await` expression twice, which corrupts what it captured.
template <class F>
auto run_blocking(F fn) -> asio::awaitable<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  auto executor = co_await asio::this_coro::executor;
  std::exception_ptr failure;
  if constexpr (std::is_void_v<T>) {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&](auto handler) {
          PoolWorkCount::begin();
          asio::post(blocking_pool(), [&, handler = std::move(handler), executor]() mutable {
            try {
              fn();
            } catch (...) {
              failure = std::current_exception();
            }
            PoolWorkCount::end();
            auto target = asio::get_associated_executor(handler, executor);
            asio::post(target, std::move(handler));
          });
        },
        asio::use_awaitable);
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<T> out;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&](auto handler) {
          PoolWorkCount::begin();
          asio::post(blocking_pool(), [&, handler = std::move(handler), executor]() mutable {
            try {
              out.emplace(fn());
            } catch (...) {
              failure = std::current_exception();
            }
            PoolWorkCount::end();
            auto target = asio::get_associated_executor(handler, executor);
            asio::post(target, std::move(handler));
          });
        },
        asio::use_awaitable);
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*out);
  }
}

}  // namespace wendro::daemon::core
