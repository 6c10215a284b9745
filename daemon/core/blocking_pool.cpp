#include "daemon/core/blocking_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace wendro::daemon::core {
namespace {

std::mutex count_mu;
std::condition_variable count_changed;
std::size_t in_flight = 0;

}  // namespace

asio::thread_pool& blocking_pool() {
  // Blocking work waits on disks, git and child processes rather than the CPU, so the pool is
  // wider than the machine when the machine is small.
  static asio::thread_pool pool(std::max(8u, std::thread::hardware_concurrency()));
  return pool;
}

void PoolWorkCount::begin() {
  std::lock_guard lock(count_mu);
  ++in_flight;
}

void PoolWorkCount::end() {
  {
    std::lock_guard lock(count_mu);
    --in_flight;
  }
  count_changed.notify_all();
}

bool PoolWorkCount::wait_idle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(count_mu);
  return count_changed.wait_until(lock, deadline, [] { return in_flight == 0; });
}

}  // namespace wendro::daemon::core
