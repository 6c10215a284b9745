#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace wendro::wayland_filter {

/// What to do with one whole message.
struct Decision {
  enum class Action { kForward, kDrop, kRefuse };
  Action action = Action::kForward;
  /// kRefuse: the wl_display.error to send the client before it is cut off.
  std::string error;
  /// A line for the log, when the message is worth one.
  std::string log;
};

/// The registry traffic of one client connection. Requests and events must be given whole and
/// in the order they pass; everything that is not registry traffic is forwarded untouched.
class RegistryFilter {
 public:
  /// A request from the client. A bind to a global it was not shown, or a registry request that
  /// cannot be read, is refused: the compositor must never see it.
  Decision on_request(std::string_view message);
  /// An event from the compositor. Globals outside the allowlist, and their removal, are dropped.
  Decision on_event(std::string_view message);

 private:
  std::set<std::uint32_t> registries_;
  /// Names announced to the client, with the version announced; kept after their removal,
  /// since a bind racing a removal is honest and the compositor answers it with an inert object.
  std::map<std::uint32_t, std::uint32_t> shown_;
};

}  // namespace wendro::wayland_filter
