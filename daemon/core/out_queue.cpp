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
// Replies shorter than this share blocks of this size while they wait.
constexpr std::size_t kBlockBytes = 64 * 1024;
// The string and its allocation's own header, for each waiting entry.
constexpr std::size_t kEntryCost = 64;
// A text this long lives in pages of its own, resident only as far as it is written.
constexpr std::size_t kLargeText = proto::limits::kMiB;

asio::awaitable<void> wait_on(asio::steady_timer& timer) {
  timer.expires_at(asio::steady_timer::time_point::max());
  std::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

// True when the whole line went to the socket at once.
bool OutQueue::write_now(std::string& line) {
  if (!idle_socket_ || !empty()) return false;
  std::error_code ec;
  std::size_t n = idle_socket_->write_some(asio::buffer(line), ec);
  if (!ec && n == line.size()) return true;
  // Would block, a short write or an error: the writer takes the rest (and meets the error).
  if (!ec) line.erase(0, n);
  return false;
}

// A short line costs its whole allocation, which may be twice its length, so a client that
// makes every reply an entry of its own is held to what its replies really take.
void OutQueue::charge(Entry& entry) {
  held_ -= entry.cost;
  const std::string& bytes = entry.bytes;
  entry.cost = (bytes.capacity() < kLargeText ? bytes.capacity() : bytes.size()) + kEntryCost;
  held_ += entry.cost;
}

void OutQueue::enqueued() {
  if (replies_.size() + events_.size() == 1) wake();
}

bool OutQueue::push(std::string line) {
  if (closed_) return false;
  if (write_now(line)) return true;
  if (reply_block_open_ && replies_.back().bytes.size() + line.size() <= kBlockBytes) {
    replies_.back().bytes += line;
    charge(replies_.back());
    report();
    return true;
  }
  reply_block_open_ = line.size() < kBlockBytes;
  replies_.push_back(Entry{std::move(line), next_order_++, 0});
  charge(replies_.back());
  report();
  enqueued();
  return true;
}

bool OutQueue::push_event(std::string line) {
  if (closed_) return false;
  if (write_now(line)) return true;
  while (!events_.empty() && events_.size() >= max_queued_events_) {
    held_ -= events_.front().cost;
    events_.pop_front();
    ++dropped_;
  }
  events_.push_back(Entry{std::move(line), next_order_++, 0});
  charge(events_.back());
  // A reply after this event must not join a block queued before it.
  reply_block_open_ = false;
  report();
  enqueued();
  return true;
}

std::uint64_t OutQueue::take_dropped() {
  std::uint64_t dropped = dropped_;
  dropped_ = 0;
  return dropped;
}

// Moves the oldest waiting entry into the batch; false when there is none or it would make the
// batch too long.
bool OutQueue::take_next(std::string& batch) {
  std::deque<Entry>* from = nullptr;
  if (!replies_.empty() && (events_.empty() || replies_.front().order < events_.front().order)) {
    from = &replies_;
  } else if (!events_.empty()) {
    from = &events_;
  } else {
    return false;
  }
  std::string& bytes = from->front().bytes;
  if (!batch.empty() && batch.size() + bytes.size() > kBatchBytes) return false;
  held_ -= from->front().cost;
  if (batch.empty()) {
    batch.swap(bytes);
  } else {
    batch += bytes;
  }
  if (from == &replies_ && replies_.size() == 1) reply_block_open_ = false;
  from->pop_front();
  return true;
}

void OutQueue::wake() { wake_.cancel(); }

void OutQueue::report() {
  if (account_) account_->set_unsent(unsent());
}

void OutQueue::finish() {
  if (closed_) return;
  closed_ = true;
  // Swapped out, so the blocks are freed now, not when the queue goes.
  std::deque<Entry>().swap(replies_);
  std::deque<Entry>().swap(events_);
  held_ = 0;
  in_flight_ = 0;
  reply_block_open_ = false;
  idle_socket_ = nullptr;
  report();
  wake();
  done_.cancel();
  drained_.cancel();
  auto hooks = std::move(on_close_);
  on_close_.clear();
  for (auto& fn : hooks) fn();
}

void OutQueue::hang_up() { finish(); }

void OutQueue::on_close(std::function<void()> fn) {
  if (closed_) {
    fn();
    return;
  }
  on_close_.push_back(std::move(fn));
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
    if (queue->closed_) break;
    if (queue->empty()) {
      if (queue->producers_ == 0) break;
      queue->idle_socket_ = socket.get();
      co_await wait_on(queue->wake_);
      queue->idle_socket_ = nullptr;
      continue;
    }
    batch.clear();
    while (queue->take_next(batch)) {
    }
    queue->in_flight_ = batch.size();
    queue->report();
    std::error_code ec;
    co_await asio::async_write(*socket, asio::buffer(batch),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec || queue->closed_) break;
    // A long reply's buffer goes now, not when the next long one comes.
    if (batch.capacity() > 2 * kBatchBytes) std::string().swap(batch);
    queue->in_flight_ = 0;
    queue->report();
    queue->drained_.cancel();
  }
  std::string().swap(batch);
  queue->finish();
  std::error_code ignored;
  socket->shutdown(asio::local::stream_protocol::socket::shutdown_send, ignored);
}

asio::awaitable<void> OutQueue::wait_closed(std::shared_ptr<OutQueue> queue) {
  while (!queue->closed_) co_await wait_on(queue->done_);
}

asio::awaitable<void> OutQueue::wait_unsent_at_most(std::shared_ptr<OutQueue> queue,
                                                    std::size_t limit) {
  while (!queue->closed_ && queue->unsent() > limit) co_await wait_on(queue->drained_);
}

}  // namespace wendro::daemon::core
