#pragma once

#include <deque>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"
#include "wayland-filter/socket_io.hpp"

namespace wendro::wayland_filter {

/// Bytes and descriptors waiting to be written to one socket. Descriptors travel beside the
/// bytes and the reader takes them in order, so each must arrive no later than the message that
/// uses it: a chunk's descriptors go with its first bytes, and chunks are never merged in a way
/// that would move a descriptor behind bytes it came ahead of.
class OutgoingQueue {
 public:
  /// Queues `bytes` (not empty) with the descriptors that arrived ahead of them.
  void push(std::string bytes, std::vector<base::UniqueFd> fds);
  /// Writes as much as the socket takes. kDone: all written; kAgain: the rest waits for the
  /// socket to be writable; kFailed: the peer is gone.
  IoResult flush(int socket);

  bool empty() const { return chunks_.empty(); }
  std::size_t bytes() const { return bytes_; }

 private:
  struct Chunk {
    std::string bytes;
    std::size_t sent = 0;
    std::deque<base::UniqueFd> fds;
  };
  std::deque<Chunk> chunks_;
  std::size_t bytes_ = 0;
};

}  // namespace wendro::wayland_filter
