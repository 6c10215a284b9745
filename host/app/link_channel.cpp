/*
 * Passes messages between threads through a locked queue, with an eventfd as the signal. Senders
 * queue and then signal; the receiver takes the whole queue at once.
 */
#include "host/app/link_channel.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace wendro::host::app {

namespace {

// The result can be ignored: a full counter refuses the write, but the descriptor is readable then
// anyway.
void wake(int fd) {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

}  // namespace

std::shared_ptr<LinkChannel> LinkChannel::create() {
  std::shared_ptr<LinkChannel> channel(new LinkChannel());
  channel->wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  return channel;
}

bool LinkChannel::send(LinkMessage message) {
  std::lock_guard lock(mutex_);
  if (receiver_closed_) return false;
  queue_.push_back(std::move(message));
  wake(wake_.get());
  return true;
}

void LinkChannel::close_sender() {
  std::lock_guard lock(mutex_);
  sender_closed_ = true;
  wake(wake_.get());
}

void LinkChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_closed_ = true;
  queue_.clear();
}

// Resetting the counter and emptying the queue under one lock means that a later send signals
// afresh. The descriptor is non-blocking, so draining without a signal returns at once.
std::vector<LinkMessage> LinkChannel::drain(bool& ended) {
  std::lock_guard lock(mutex_);
  std::uint64_t count;
  [[maybe_unused]] auto n = ::read(wake_.get(), &count, sizeof count);
  std::vector<LinkMessage> out(std::make_move_iterator(queue_.begin()),
                               std::make_move_iterator(queue_.end()));
  queue_.clear();
  ended = sender_closed_;
  return out;
}

}  // namespace wendro::host::app
