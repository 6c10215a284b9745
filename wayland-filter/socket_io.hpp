#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"

namespace wendro::wayland_filter {

/// libwayland reads at most this many descriptors with one receive and drops the rest, so no
/// send may carry more.
inline constexpr std::size_t kMaxFdsPerSend = 28;

enum class IoResult { kDone, kAgain, kClosed, kFailed };

/// One receive from a non-blocking stream socket: its bytes appended to `bytes`, the
/// descriptors that came with them appended to `fds` (close-on-exec, owned). kFailed also when
/// the kernel had to drop descriptors for want of room, since the stream can't be trusted then.
IoResult receive_chunk(int socket, std::string& bytes, std::vector<base::UniqueFd>& fds);

/// One send of `bytes` (not empty) with `fds` (at most kMaxFdsPerSend) attached to its first
/// byte. `sent` gets the number of bytes the kernel took; the descriptors went with them
/// exactly when `sent` > 0.
IoResult send_chunk(int socket, std::string_view bytes, std::span<const int> fds, std::size_t& sent);

}  // namespace wendro::wayland_filter
