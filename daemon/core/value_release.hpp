#pragma once

#include <utility>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace wendro::daemon::core {

/// Lets go of a value that a request brought. Freeing a large value takes about as long as
/// building it (a 16 MiB line of nested arrays most of a second): one of many blocks is freed
/// on the blocking pool, so the runtime thread never stalls on it, and awaited, so that the
/// request's share of the client budget is given back only once the memory is; a small one is
/// freed here at once.
asio::awaitable<void> release_value(nlohmann::json value);

/// A block taken, by a pool thread that builds a large value, from that thread's own heap,
/// where the value's blocks lie too. Freeing those many small blocks leaves them in that heap,
/// which gives its free end back to the system only when a large block of its own is freed into
/// it: a trim does not reach a pool thread's heap. Freed once the value has gone (`release`,
/// on the pool, as it gathers the value's free blocks), this block makes the heap give them back.
class HeapMark {
 public:
  /// Takes the block from the calling thread's heap.
  static HeapMark here();
  HeapMark() = default;
  HeapMark(HeapMark&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  HeapMark& operator=(HeapMark&& other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~HeapMark();

  static asio::awaitable<void> release(HeapMark mark);

 private:
  void* block_ = nullptr;
};

}  // namespace wendro::daemon::core
