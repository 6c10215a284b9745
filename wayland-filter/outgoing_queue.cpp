#include "wayland-filter/outgoing_queue.hpp"

#include <algorithm>

namespace wendro::wayland_filter {

void OutgoingQueue::push(std::string bytes, std::vector<base::UniqueFd> fds) {
  if (bytes.empty()) return;
  bytes_ += bytes.size();
  // Bytes without descriptors may join the chunk before them: whatever that chunk carries
  // still goes ahead of them.
  if (fds.empty() && !chunks_.empty()) {
    chunks_.back().bytes += bytes;
    return;
  }
  Chunk chunk;
  chunk.bytes = std::move(bytes);
  for (auto& fd : fds) chunk.fds.push_back(std::move(fd));
  chunks_.push_back(std::move(chunk));
}

IoResult OutgoingQueue::flush(int socket) {
  while (!chunks_.empty()) {
    Chunk& chunk = chunks_.front();
    std::size_t fd_count = std::min(chunk.fds.size(), kMaxFdsPerSend);
    std::string_view rest = std::string_view(chunk.bytes).substr(chunk.sent);
    // More descriptors than one send may carry: the rest ride on the following bytes, one
    // byte at a time, still ahead of the message that needs them.
    if (chunk.fds.size() > kMaxFdsPerSend) rest = rest.substr(0, 1);
    int raw[kMaxFdsPerSend];
    for (std::size_t i = 0; i < fd_count; ++i) raw[i] = chunk.fds[i].get();
    std::size_t sent = 0;
    IoResult r = send_chunk(socket, rest, std::span<const int>(raw, fd_count), sent);
    if (r != IoResult::kDone) return r;
    if (sent > 0) chunk.fds.erase(chunk.fds.begin(), chunk.fds.begin() + fd_count);
    chunk.sent += sent;
    bytes_ -= sent;
    if (chunk.sent == chunk.bytes.size()) {
      if (!chunk.fds.empty()) {
        // Only a peer sending far more descriptors than messages gets here; the reader would
        // refuse the stream anyway.
        return IoResult::kFailed;
      }
      chunks_.pop_front();
    }
  }
  return IoResult::kDone;
}

}  // namespace wendro::wayland_filter
