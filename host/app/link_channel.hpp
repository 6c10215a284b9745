#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>
#include <vector>

#include "base/unique_fd.hpp"
#include "host/app/host_messages.hpp"

namespace wendro::host::app {

/// A reply to a forwarded call, or an event's `params` object.
struct LinkReply {
  Response response;
};
struct LinkEvent {
  nlohmann::json event;
};
using LinkMessage = std::variant<LinkReply, LinkEvent>;

/// The unbounded hand-over from the link's reader thread to the main loop. The receiving side
/// waits on `wake_fd` (readable while messages or the end are pending), so a GLib fd watch can
/// await it without polling.
class LinkChannel {
 public:
  static std::shared_ptr<LinkChannel> create();

  /// False when the receiving end is gone.
  bool send(LinkMessage message);
  /// The sending end is done: the channel ends once the receiver has drained it.
  void close_sender();
  /// The receiving end is gone: later sends fail.
  void close_receiver();

  int wake_fd() const { return wake_.get(); }
  /// Everything queued so far; `ended` tells whether the sender has finished.
  std::vector<LinkMessage> drain(bool& ended);

 private:
  LinkChannel() = default;
  std::mutex mutex_;
  std::deque<LinkMessage> queue_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
  base::UniqueFd wake_;
};

}  // namespace wendro::host::app
