#include "daemon/core/out_queue.hpp"

#include <asio/buffer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace wendro::daemon::core {
namespace {

// Lines queued together go out in one write of at most this many bytes (a long line alone
// may be larger), so a subscriber that falls behind catches up in few system calls.
constexpr std::size_t kBatchBytes = 256 * 1024;

asio::awaitable<void> wait_on(asio::steady_timer& timer) {
  timer.expires_at(asio::steady_timer::time_point::max());
  std::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

bool OutQueue::push(std::string line) {
  if (closed_) return false;
  if (idle_socket_ && lines_.empty()) {
    std::error_code ec;
    std::size_t n = idle_socket_->write_some(asio::buffer(line), ec);
    if (!ec && n == line.size()) return true;
    // Would block, a short write or an error: the writer takes the rest (and meets the error).
    if (!ec) line.erase(0, n);
  }
  lines_.push_back(std::move(line));
  if (lines_.size() == 1) wake();
  return true;
}

void OutQueue::wake() { wake_.cancel(); }

void OutQueue::finish() {
  closed_ = true;
  lines_.clear();
  done_.cancel();
}

OutQueue::Producer::Producer(std::shared_ptr<OutQueue> queue) : queue_(std::move(queue)) {
  ++queue_->producers_;
}

OutQueue::Producer::~Producer() {
  if (!queue_) return;
  if (--queue_->producers_ == 0) queue_->wake();
}

asio::awaitable<void> OutQueue::write_connection(
    std::shared_ptr<OutQueue> queue, std::shared_ptr<asio::local::stream_protocol::socket> socket) {
  std::string batch;
  std::error_code ignored_ec;
  // Direct writes from `push` must never block the runtime thread.
  socket->non_blocking(true, ignored_ec);
  for (;;) {
    if (queue->lines_.empty()) {
      if (queue->producers_ == 0) break;
      queue->idle_socket_ = socket.get();
      co_await wait_on(queue->wake_);
      queue->idle_socket_ = nullptr;
      continue;
    }
    batch.clear();
    while (!queue->lines_.empty() &&
           (batch.empty() || batch.size() + queue->lines_.front().size() <= kBatchBytes)) {
      if (batch.empty()) {
        batch.swap(queue->lines_.front());
      } else {
        batch += queue->lines_.front();
      }
      queue->lines_.pop_front();
    }
    std::error_code ec;
    co_await asio::async_write(*socket, asio::buffer(batch),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  queue->finish();
  std::error_code ignored;
  socket->shutdown(asio::local::stream_protocol::socket::shutdown_send, ignored);
}

asio::awaitable<void> OutQueue::wait_closed(std::shared_ptr<OutQueue> queue) {
  while (!queue->closed_) co_await wait_on(queue->done_);
}

}  // namespace wendro::daemon::core
