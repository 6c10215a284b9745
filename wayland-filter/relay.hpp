#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"
#include "wayland-filter/outgoing_queue.hpp"
#include "wayland-filter/registry_filter.hpp"

namespace wendro::wayland_filter {

/// Stops reading a side while this much waits for the other, so a peer that never reads
/// costs a bounded amount of memory (the compositor cuts off such a client the same way).
inline constexpr std::size_t kMaxQueuedBytes = 1 << 20;
/// Descriptors that came ahead of messages not yet whole; no honest peer gets near it.
inline constexpr std::size_t kMaxPendingFds = 112;

/// One sandboxed client and its own connection to the compositor, both non-blocking. Messages
/// are read whole, registry traffic goes through a `RegistryFilter`, everything else passes
/// with its descriptors as it came.
class Relay {
 public:
  enum class End { kClient, kServer };
  using Observer = std::function<void(const Decision&)>;

  Relay(base::UniqueFd client, base::UniqueFd server, Observer observe);

  /// Reads what `end` has and passes it on; `hung_up` when epoll said so (or an error).
  void readable(End end, bool hung_up = false);
  /// Writes what waits for `end`.
  void writable(End end);

  /// The epoll events `end` waits for now (0 once it is closed).
  std::uint32_t interest(End end) const;
  int fd(End end) const;
  /// Both sockets are closed: the relay can go.
  bool finished() const { return !client_ && !server_; }

 private:
  struct Flow {
    std::string partial;  ///< the start of a message not yet whole
    std::vector<base::UniqueFd> fds;  ///< descriptors that came ahead of `partial`
    OutgoingQueue out;    ///< whole messages waiting for the other end
  };
  Flow& flow_from(End end) { return end == End::kClient ? up_ : down_; }
  base::UniqueFd& socket(End end) { return end == End::kClient ? client_ : server_; }
  const base::UniqueFd& socket(End end) const { return end == End::kClient ? client_ : server_; }

  /// Passes on the whole messages in `flow.partial`; false once the relay is being cut.
  bool pass_messages(End from, Flow& flow);
  /// Stops reading both ends; what is queued for each end still goes out, then it closes.
  void wind_down();
  void cut_off(const Decision& refusal);
  void close_drained();

  base::UniqueFd client_, server_;
  Flow up_, down_;  ///< client to compositor, compositor to client
  RegistryFilter filter_;
  Observer observe_;
  bool reading_ = true;
};

}  // namespace wendro::wayland_filter
