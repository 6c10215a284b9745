#pragma once

// What clients may send the daemon and make it hold, one connection at a time and all of them
// together. Every limit a client can meet is defined here once; messages, docs and tests take
// their figures from these values (`megabytes`).

#include <cstddef>
#include <string>

namespace wendro::proto::limits {

inline constexpr std::size_t kKiB = 1024;
inline constexpr std::size_t kMiB = 1024 * kKiB;

/// "16 MB" for 16 MiB: how the messages name a limit (a whole number of MiB).
inline std::string megabytes(std::size_t bytes) { return std::to_string(bytes / kMiB) + " MB"; }

// ---- What one call may carry ----

/// A stored value's compact JSON text.
inline constexpr std::size_t kMaxValueBytes = 16 * kMiB;
/// A whole file read or written through the SDK.
inline constexpr std::size_t kMaxWholeFileBytes = 64 * kMiB;
/// The JSON text of a query's rows.
inline constexpr std::size_t kMaxResultBytes = 96 * kMiB;
/// Arrays and objects nest at most this deep in a text, the outermost value counting as one.
inline constexpr int kMaxDepth = 127;

// ---- What one connection may make the daemon hold ----

// The largest line a method needs is a whole file in base64 (89,478,488 characters for 64 MiB)
// with its envelope, either way: a `files.write` request or a `files.read` reply.

/// A request line longer than this ends its connection; it is dropped as it passes the limit.
inline constexpr std::size_t kMaxRequestLine = 96 * kMiB;
/// A reply longer than this is not sent: the call answers an error instead.
inline constexpr std::size_t kMaxReplyLine = 96 * kMiB;
/// While more than this waits unsent on a connection, no further request is read from it.
/// One largest reply fits below it with room for the events around it, so a window with
/// several large calls in flight gets every reply, and a client that reads nothing holds at
/// most about one reply beyond it.
inline constexpr std::size_t kMaxUnsentBytes = kMaxReplyLine + 1 * kMiB;
/// Event lines waiting on one connection; a new one displaces the oldest beyond this.
inline constexpr std::size_t kMaxQueuedEvents = 256;
/// Room for the envelope around the largest stored value.
inline constexpr std::size_t kEnvelopeBytes = 64 * kKiB;

/// What building a request's value may cost, as `built_cost` (json_structure.hpp) counts it:
/// the costliest value a method takes (a stored value of `kMaxValueBytes` of arrays nested in
/// arrays, where every two brackets cost an array's slot and block) and its envelope. A request
/// that would cost more is refused before anything is built.
inline constexpr std::size_t kCostPerNestedArray = 96;
inline constexpr std::size_t kMaxRequestCost =
    (kMaxValueBytes + kEnvelopeBytes) / 2 * kCostPerNestedArray;

// ---- What all connections together may make the daemon hold ----

/// Request lines being read, values being built or handled, and replies not yet sent, of every
/// connection together. Over it, connections that hold much are read no further until what they
/// hold drains, and a large value waits to be built until the one before it is done. One build
/// may always run, so the daemon holds at most about this and one `kMaxRequestCost` more.
inline constexpr std::size_t kClientBudget = 640 * kMiB;
/// Of the budget, what is kept for connections that hold little.
inline constexpr std::size_t kClientReserve = 64 * kMiB;
/// A connection holding at most this is read and answered whatever the others hold: a short
/// call always goes through.
inline constexpr std::size_t kSmallHolding = 256 * kKiB;
/// A value whose build costs more than this waits its turn for the budget.
inline constexpr std::size_t kLargeBuild = 4 * kMiB;
/// A line longer than this is looked at and built on the pool, not on the runtime thread.
inline constexpr std::size_t kLargeLine = 1 * kMiB;

// ---- The log ----

/// A client's text (a method name, an id, a value echoed in a message) is cut to this many bytes
/// in a log line, its whole length shown after it.
inline constexpr std::size_t kMaxLoggedText = 200;
// (A whole log line is cut at `base::kMaxLogLine`, the logger's own bound.)
/// A connection writes at most this many failure lines; the rest are counted.
inline constexpr std::size_t kMaxFailureLines = 20;

}  // namespace wendro::proto::limits
