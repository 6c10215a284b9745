#include "daemon/core/connection.hpp"

#include <malloc.h>

#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "daemon/core/blocking_pool.hpp"
#include "daemon/core/client_limits.hpp"
#include "daemon/core/dispatcher.hpp"
#include "daemon/core/event.hpp"
#include "daemon/core/line_reader.hpp"
#include "daemon/core/out_queue.hpp"
#include "daemon/core/peer.hpp"
#include "daemon/core/subscription.hpp"

namespace wendro::daemon::core {
namespace {

using Socket = asio::local::stream_protocol::socket;

constexpr std::size_t kReadBuffer = 8192;
constexpr const char* kReplyTooLarge = "reply too large (96 MB max)";
// Lines longer than this are read on the pool, and the heap is trimmed after them.
constexpr std::size_t kLargeLine = 1024 * 1024;

bool blank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

std::string reply_line(const proto::Response& response) {
  return proto::write_response(response) + "\n";
}

// Reading a large request takes a while (a 90 MB one about 90 ms, most of it spent filling the
// pages of its strings): it is done on the pool, so the other connections go on meanwhile. The
// line stays in place, as the reader takes nothing more until it is answered.
asio::awaitable<base::Result<proto::Request>> read_on_pool(std::string_view line) {
  auto work = [line] { return proto::read_request(line); };
  co_return co_await run_blocking(std::move(work));
}

// The reader side: one request at a time, in order.
class LineHandler {
 public:
  LineHandler(StatePtr state, std::shared_ptr<const MethodTable> methods,
              std::shared_ptr<OutQueue> queue, CallerKind caller)
      : state_(std::move(state)),
        methods_(std::move(methods)),
        queue_(std::move(queue)),
        caller_(std::move(caller)) {}

  asio::awaitable<void> handle(std::string_view line) {
    if (blank(line)) co_return;
    std::optional<base::Result<proto::Request>> read;
    if (line.size() > kLargeLine) {
      auto got = co_await read_on_pool(line);
      read.emplace(std::move(got));
    } else {
      read.emplace(proto::read_request(line));
    }
    auto& parsed = *read;
    if (!parsed) {
      queue_->push(reply_line(proto::response_err(
          nullptr, proto::rpc_error(proto::kParseError,
                                    "parse error: " + parsed.error().to_string()))));
      co_return;
    }
    proto::Request& request = *parsed;
    proto::RpcResult answer = proto::rpc_error(proto::kInvalidRequest, "jsonrpc must be \"2.0\"");
    if (request.jsonrpc == "2.0") {
      // The params go to the dispatcher; the method and the id stay for the reply.
      proto::Request call{request.jsonrpc, request.id, request.method, std::move(request.params)};
      answer = co_await dispatch_request(state_, *methods_, caller_, std::move(call));
    }
    if (!answer) base::log_line(request.method + " failed: " + answer.error().message);
    if (request.id) {
      bool failed = !answer;
      proto::Response response =
          answer ? proto::response_ok(*request.id, std::move(answer).value())
                 : proto::response_err(*request.id, std::move(answer).error());
      std::string reply = reply_line(response);
      if (reply.size() > kMaxReplyLine + 1) {
        // Too long for any client to be owed: the call fails instead of the connection
        // holding it.
        response = proto::response_err(*request.id,
                                       proto::rpc_error(proto::kInvalidParams, kReplyTooLarge));
        reply = reply_line(response);
        if (!failed) base::log_line(request.method + " failed: " + kReplyTooLarge);
      }
      queue_->push(std::move(reply));
    }
    if (!subscribed_) {
      if (request.method == "host.hello" && caller_.is_app()) {
        subscribed_ = true;
        subscribe_connection(state_, queue_, false, app_event_filter);
      } else if (request.method == "events.subscribe") {
        subscribed_ = true;
        subscribe_connection(state_, queue_, true, all_events_filter);
      }
    }
  }

 private:
  StatePtr state_;
  std::shared_ptr<const MethodTable> methods_;
  std::shared_ptr<OutQueue> queue_;
  CallerKind caller_;
  bool subscribed_ = false;
};

}  // namespace

asio::awaitable<void> serve_connection(StatePtr state, std::shared_ptr<const MethodTable> methods,
                                       Socket socket_in) {
  CallerKind caller = identify_peer(*state, socket_in.native_handle());
  auto socket = std::make_shared<Socket>(std::move(socket_in));
  auto executor = socket->get_executor();
  auto queue = std::make_shared<OutQueue>(executor);
  std::optional<OutQueue::Producer> reader_hold(std::in_place, queue);
  asio::co_spawn(executor, OutQueue::write_connection(queue, socket), asio::detached);

  LineHandler handler(state, std::move(methods), queue, std::move(caller));
  LineReader lines(kMaxRequestLine);
  std::string buffer(kReadBuffer, '\0');
  for (;;) {
    std::error_code ec;
    std::size_t n = co_await socket->async_read_some(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof || (!ec && n == 0)) break;
    if (ec) {
      base::log_line("connection error: " + ec.message());
      co_return;
    }
    lines.feed(std::string_view(buffer.data(), n));
    // Each complete line is answered before the next is looked at.
    // The line is used in place: nothing is fed to the reader until it has been answered.
    while (auto line = lines.next_view()) {
      if (!line->valid_utf8) {
        base::log_line("connection error: stream did not contain valid UTF-8");
        co_return;
      }
      const std::size_t length = line->text.size();
      co_await handler.handle(line->text);
      if (length > kLargeLine) {
        // A large request leaves its value's many small blocks free inside the heap, where
        // the allocator keeps them: hand the free pages back, or the daemon stays that large.
        ::malloc_trim(0);
      }
      // A client that doesn't read its replies gets no further request answered until the
      // writer has caught up.
      co_await OutQueue::wait_unsent_at_most(queue, kMaxUnsentBytes);
    }
    if (lines.overflowed()) {
      base::log_line("connection error: request line longer than 96 MB");
      // The peer's further writes fail at once instead of filling the socket's buffer.
      std::error_code ignored;
      socket->shutdown(Socket::shutdown_receive, ignored);
      co_return;
    }
    lines.compact();
  }
  if (auto line = lines.finish_view()) {
    if (!line->valid_utf8) {
      base::log_line("connection error: stream did not contain valid UTF-8");
      co_return;
    }
    co_await handler.handle(line->text);
  }
  reader_hold.reset();
  co_await OutQueue::wait_closed(queue);
}

}  // namespace wendro::daemon::core
