#include "daemon/core/value_release.hpp"

#include <cstdlib>
#include <vector>

#include "daemon/core/blocking_pool.hpp"

namespace wendro::daemon::core {
namespace {

// Values with more nodes than this are freed on the pool; counting stops there, so looking
// costs little whatever the value's size.
constexpr std::size_t kManyNodes = 4096;

// Large enough that freeing it makes its heap gather its free blocks and give back its free end
// (64 KiB and more), small enough to be taken from the heap rather than mapped on its own.
constexpr std::size_t kMarkBytes = 256 * 1024;

bool has_many_nodes(const nlohmann::json& value) {
  std::size_t seen = 0;
  std::vector<const nlohmann::json*> todo{&value};
  while (!todo.empty()) {
    const nlohmann::json* node = todo.back();
    todo.pop_back();
    if (++seen > kManyNodes) return true;
    if (node->is_structured()) {
      for (const auto& child : *node) todo.push_back(&child);
      if (todo.size() > kManyNodes) return true;
    }
  }
  return false;
}

}  // namespace

asio::awaitable<void> release_value(nlohmann::json value) {
  if (!value.is_structured() || !has_many_nodes(value)) co_return;
  auto work = [doomed = std::move(value)]() mutable { nlohmann::json().swap(doomed); };
  co_await run_blocking(std::move(work));
}

HeapMark HeapMark::here() {
  HeapMark mark;
  mark.block_ = std::malloc(kMarkBytes);
  return mark;
}

HeapMark::~HeapMark() { std::free(block_); }

asio::awaitable<void> HeapMark::release(HeapMark mark) {
  if (!mark.block_) co_return;
  auto work = [held = std::move(mark)]() mutable { HeapMark gone = std::move(held); };
  co_await run_blocking(std::move(work));
}

}  // namespace wendro::daemon::core
