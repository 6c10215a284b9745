#pragma once

#include <cstddef>

namespace wendro::daemon::core {

// What one client can make the daemon hold. The largest line a method needs is a 64 MiB file
// in base64 (89,478,488 characters) with its envelope, either way: a `files.write` request or a
// `files.read` reply.

/// A request line longer than this ends its connection; it is dropped as it passes the limit.
inline constexpr std::size_t kMaxRequestLine = 96 * 1024 * 1024;
/// A reply longer than this is not sent: the call answers an error instead.
inline constexpr std::size_t kMaxReplyLine = 96 * 1024 * 1024;
/// While more than this waits unsent on a connection, no further request is read from it.
/// One largest reply fits below it with room for the events around it, so a window with
/// several large calls in flight gets every reply, and a client that reads nothing holds at
/// most about one reply beyond it.
inline constexpr std::size_t kMaxUnsentBytes = kMaxReplyLine + 1024 * 1024;

}  // namespace wendro::daemon::core
