#include "daemon/core/blocking_pool.hpp"

#include <algorithm>
#include <thread>

namespace wendro::daemon::core {

asio::thread_pool& blocking_pool() {
  // Blocking work waits on disks, git and child processes rather than the CPU, so the pool is
  // wider than the machine when the machine is small.
  static asio::thread_pool pool(std::max(8u, std::thread::hardware_concurrency()));
  return pool;
}

}  // namespace wendro::daemon::core
