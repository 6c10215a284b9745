/*
 * Carries messages from posting threads to one reader, which either blocks in next or is called
 * back from an idle source on the main loop. Posting, closing and attaching a handler all end in
 * wake_locked, which keeps at most one idle source scheduled. That source drains the queue and
 * clears wake_pending_ when it finds nothing left, so that a later post schedules a new one. One
 * mutex guards the queue and the flags.
 */
#include "host/system/message_stream.hpp"

#include <glib.h>

namespace wendro::host::system {

void MessageStream::post(RootHelperMessage message) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  queue_.push_back(std::move(message));
  ready_.notify_all();
  wake_locked();
}

void MessageStream::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  ready_.notify_all();
  wake_locked();
}

std::optional<RootHelperMessage> MessageStream::next() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
  if (queue_.empty()) return std::nullopt;
  RootHelperMessage message = std::move(queue_.front());
  queue_.pop_front();
  return message;
}

// The caller holds mutex_. While wake_pending_ is set, the scheduled source will still look at the
// queue before it ends, so a second one isn't needed.
void MessageStream::wake_locked() {
  if (!handler_ || wake_pending_ || stopped_) return;
  auto self = self_.lock();
  if (!self) return;
  wake_pending_ = true;
  // The idle source holds the stream alive until it has run on the main loop.
  g_idle_add_full(G_PRIORITY_DEFAULT, &MessageStream::dispatch,
                  new MessageStreamPtr(std::move(self)),
                  [](void* data) { delete static_cast<MessageStreamPtr*>(data); });
}

int MessageStream::dispatch(void* data) {
  MessageStream& stream = **static_cast<MessageStreamPtr*>(data);
  for (;;) {
    std::optional<RootHelperMessage> message;
    bool ended = false;
    Handler handler;
    {
      std::lock_guard lock(stream.mutex_);
      if (stream.stopped_) {
        stream.wake_pending_ = false;
        return G_SOURCE_REMOVE;
      }
      if (!stream.queue_.empty()) {
        message = std::move(stream.queue_.front());
        stream.queue_.pop_front();
      } else if (stream.closed_) {
        ended = true;
        stream.stopped_ = true;
      } else {
        stream.wake_pending_ = false;
        return G_SOURCE_REMOVE;
      }
      handler = stream.handler_;
    }
    // The handler runs unlocked: it may touch widgets, run dialogs or start other runs.
    bool more = handler(message);
    if (ended || !more) {
      std::lock_guard lock(stream.mutex_);
      stream.stopped_ = true;
      stream.wake_pending_ = false;
      stream.handler_ = nullptr;
      return G_SOURCE_REMOVE;
    }
  }
}

void MessageStream::consume_on_main_loop(std::shared_ptr<MessageStream> stream, Handler handler) {
  std::lock_guard lock(stream->mutex_);
  stream->self_ = stream;
  stream->handler_ = std::move(handler);
  // Messages posted before a handler was attached have scheduled nothing; this wake delivers them.
  stream->wake_locked();
}

}  // namespace wendro::host::system
