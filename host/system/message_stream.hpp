#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace wendro::host::system {

/// One line of a privileged run's output (standard output or standard error), without its
/// line ending.
struct HelperLine {
  std::string text;
};

/// How a privileged run ended: its exit status, or -1 when a signal ended it or the wait failed.
struct HelperExit {
  int code = -1;
};

using RootHelperMessage = std::variant<HelperLine, HelperExit>;

/// An unbounded queue of one run's messages: the run's threads post, one consumer reads.
/// Closed once the last message is in; a consumer then sees the end after draining it.
class MessageStream {
 public:
  /// From any thread. Ignored once the stream is closed.
  void post(RootHelperMessage message);
  /// No more messages will come.
  void close();

  /// Blocks until a message or the end; none at the end. For consumers off the main loop.
  std::optional<RootHelperMessage> next();

  /// Hands every message, in order, to `handler` on the default GLib main context, and none
  /// once the stream has ended. The handler may return false to stop receiving.
  using Handler = std::function<bool(const std::optional<RootHelperMessage>&)>;
  static void consume_on_main_loop(std::shared_ptr<MessageStream> stream, Handler handler);

 private:
  void wake_locked();
  static int dispatch(void* data);

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<RootHelperMessage> queue_;
  bool closed_ = false;
  bool wake_pending_ = false;
  bool stopped_ = false;
  Handler handler_;
  std::weak_ptr<MessageStream> self_;
};

using MessageStreamPtr = std::shared_ptr<MessageStream>;

}  // namespace wendro::host::system
