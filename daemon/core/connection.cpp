#include "daemon/core/connection.hpp"

#include <poll.h>

#include <chrono>

#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "daemon/core/blocking_pool.hpp"
#include "daemon/core/client_budget.hpp"
#include "daemon/core/dispatcher.hpp"
#include "daemon/core/event.hpp"
#include "daemon/core/line_reader.hpp"
#include "daemon/core/out_queue.hpp"
#include "daemon/core/peer.hpp"
#include "daemon/core/subscription.hpp"
#include "daemon/core/value_release.hpp"
#include "proto/client_limits.hpp"

namespace wendro::daemon::core {
namespace {

namespace limits = proto::limits;
using Socket = asio::local::stream_protocol::socket;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBuffer = 8192;
// Failure lines held back on a connection are summed up at most this often while it lives.
constexpr auto kFailureSummaryInterval = std::chrono::minutes(1);

bool blank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

std::string reply_line(const proto::Response& response) {
  return proto::write_response(response) + "\n";
}

std::string reply_too_large() {
  return "reply too large (" + limits::megabytes(limits::kMaxReplyLine) + " max)";
}

// Looking at a large request and building it take a while (a 90 MB one about 90 ms, most of it
// spent filling the pages of its strings): both are done on the pool, so the other connections
// go on meanwhile. The line stays in place, as the reader takes nothing more until it is
// answered.
asio::awaitable<proto::json_read::BuiltCost> cost_on_pool(std::string_view line) {
  auto work = [line] { return proto::request_cost(line); };
  co_return co_await run_blocking(std::move(work));
}

struct BuiltRequest {
  base::Result<proto::Request> request;
  HeapMark mark;  // of the heap the value was built in
};

asio::awaitable<BuiltRequest> read_on_pool(std::string_view line,
                                           const proto::json_read::BuiltCost& cost) {
  auto work = [line, &cost] {
    auto request = proto::read_request(line, cost);
    return BuiltRequest{std::move(request), HeapMark::here()};
  };
  co_return co_await run_blocking(std::move(work));
}

// True once the peer has closed its end for good (not only its sending direction): nothing
// sent can reach it any more.
bool peer_gone(int fd) {
  pollfd p{fd, 0, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

// Watches for the peer's hang-up while the connection's output is open. A window that closes
// leaves its connection subscribed; without this its descriptor, queue and place on the bus
// would stay until the next event failed to reach it.
asio::awaitable<void> watch_peer(std::shared_ptr<Socket> socket, std::shared_ptr<OutQueue> queue,
                                 std::shared_ptr<ClientBudget> budget,
                                 std::shared_ptr<bool> gone) {
  // A closed queue ends a wait still pending by cancelling the socket's operations (the
  // reader's too: nothing it read could be answered any more). Not a cancellation slot: the
  // socket's wait leaves its handler in the slot after it completes, pointing into reactor
  // state that is gone once the socket is, and a later close would call into it.
  auto waiting = std::make_shared<bool>(false);
  queue->on_close([waiting, weak = std::weak_ptr<Socket>(socket)] {
    if (!*waiting) return;
    if (auto s = weak.lock()) {
      std::error_code ignored;
      s->cancel(ignored);
    }
  });
  while (!queue->closed()) {
    if (peer_gone(socket->native_handle())) {
      *gone = true;
      queue->hang_up();
      budget->wake();
      co_return;
    }
    std::error_code ec;
    *waiting = true;
    co_await socket->async_wait(Socket::wait_error, asio::redirect_error(asio::use_awaitable, ec));
    *waiting = false;
    if (ec) co_return;
  }
}

// The failure lines of one connection: the first few are written, the rest counted and summed
// up now and then, so a client that fails call after call can't fill the log.
class FailureLog {
 public:
  void failed(std::string_view method, std::string_view message) {
    if (written_ < limits::kMaxFailureLines) {
      ++written_;
      base::log_line(base::shortened(method, limits::kMaxLoggedText) + " failed: " +
                     std::string(message));
      if (written_ == limits::kMaxFailureLines) next_summary_ = Clock::now() + kFailureSummaryInterval;
      return;
    }
    ++held_back_;
    if (Clock::now() >= next_summary_) summarise();
  }
  void summarise() {
    if (held_back_ == 0) return;
    base::log_line("\u2026 and " + std::to_string(held_back_) + " more like this");
    held_back_ = 0;
    next_summary_ = Clock::now() + kFailureSummaryInterval;
  }
  ~FailureLog() { summarise(); }

 private:
  std::size_t written_ = 0;
  std::uint64_t held_back_ = 0;
  Clock::time_point next_summary_;
};

// The reader side: one request at a time, in order.
class LineHandler {
 public:
  LineHandler(StatePtr state, std::shared_ptr<const MethodTable> methods,
              std::shared_ptr<OutQueue> queue, std::shared_ptr<ClientBudget::Account> account,
              CallerKind caller)
      : state_(std::move(state)),
        methods_(std::move(methods)),
        queue_(std::move(queue)),
        account_(std::move(account)),
        caller_(std::move(caller)) {}

  asio::awaitable<void> handle(std::string_view line) {
    if (blank(line)) co_return;
    const bool large = line.size() > limits::kLargeLine;
    proto::json_read::BuiltCost cost;
    if (large) {
      cost = co_await cost_on_pool(line);
    } else {
      cost = proto::request_cost(line);
    }
    // The value's cost is held from before it is built until its reply is queued; a large one
    // waits its turn.
    ClientBudget::Build build;
    if (!cost.passes_at) build = co_await account_->budget().start_build(*account_, cost.bytes);
    std::optional<base::Result<proto::Request>> read;
    HeapMark mark;
    if (large) {
      auto got = co_await read_on_pool(line, cost);
      read.emplace(std::move(got.request));
      mark = std::move(got.mark);
    } else {
      read.emplace(proto::read_request(line, cost));
    }
    co_await answer(*read);
    read.reset();
    co_await HeapMark::release(std::move(mark));
  }

 private:
  asio::awaitable<void> answer(base::Result<proto::Request>& parsed) {
    if (!parsed) {
      queue_->push(reply_line(proto::response_err(
          nullptr, proto::rpc_error(proto::kParseError,
                                    "parse error: " + parsed.error().to_string()))));
      co_return;
    }
    proto::Request& request = *parsed;
    proto::RpcResult answer = proto::rpc_error(proto::kInvalidRequest, "jsonrpc must be \"2.0\"");
    if (request.jsonrpc == "2.0") {
      // The params go to the dispatcher; the method and the id stay for the reply (the
      // dispatcher has no use for the id, and an id may be as large as any value).
      proto::Request call{request.jsonrpc, std::nullopt, request.method,
                          std::move(request.params)};
      answer = co_await dispatch_request(state_, *methods_, caller_, std::move(call));
    } else {
      co_await release_value(std::move(request.params));
    }
    if (!answer) failures_.failed(request.method, answer.error().message);
    if (request.id) {
      bool failed = !answer;
      proto::Response response =
          answer ? proto::response_ok(std::move(*request.id), std::move(answer).value())
                 : proto::response_err(std::move(*request.id), std::move(answer).error());
      std::string reply = reply_line(response);
      if (reply.size() > limits::kMaxReplyLine + 1) {
        // Too long for any client to be owed: the call fails instead of the connection
        // holding it.
        co_await release_value(std::move(response.result).value_or(nullptr));
        response = proto::response_err(std::move(response.id),
                                       proto::rpc_error(proto::kInvalidParams, reply_too_large()));
        reply = reply_line(response);
        if (!failed) failures_.failed(request.method, reply_too_large());
      }
      queue_->push(std::move(reply));
      // What the reply was written from may be a large value too.
      co_await release_value(std::move(response.id));
      if (response.result) co_await release_value(std::move(*response.result));
    } else if (answer) {
      co_await release_value(std::move(answer).value());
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

  StatePtr state_;
  std::shared_ptr<const MethodTable> methods_;
  std::shared_ptr<OutQueue> queue_;
  std::shared_ptr<ClientBudget::Account> account_;
  CallerKind caller_;
  FailureLog failures_;
  bool subscribed_ = false;
};

}  // namespace

asio::awaitable<void> serve_connection(StatePtr state, std::shared_ptr<const MethodTable> methods,
                                       Socket socket_in) {
  CallerKind caller = identify_peer(*state, socket_in.native_handle());
  auto socket = std::make_shared<Socket>(std::move(socket_in));
  auto executor = socket->get_executor();
  auto budget = ClientBudget::shared(executor);
  auto account = std::make_shared<ClientBudget::Account>(budget);
  auto queue = std::make_shared<OutQueue>(executor, OutQueue::kMaxQueuedEvents, account);
  auto gone = std::make_shared<bool>(false);
  std::optional<OutQueue::Producer> reader_hold(std::in_place, queue);
  asio::co_spawn(executor, OutQueue::write_connection(queue, socket), asio::detached);
  asio::co_spawn(executor, watch_peer(socket, queue, budget, gone), asio::detached);

  LineHandler handler(state, std::move(methods), queue, account, std::move(caller));
  LineReader lines(limits::kMaxRequestLine);
  auto held_changed = [&] { account->set_buffered(lines.held_bytes()); };
  // However the reader ends, its buffer leaves the account with it (the account lives on with
  // the queue while the writer drains it).
  struct Unbuffer {
    ClientBudget::Account& account;
    ~Unbuffer() { account.set_buffered(0); }
  } unbuffer{*account};
  std::string buffer(kReadBuffer, '\0');
  for (;;) {
    co_await budget->wait_to_read(*account, *gone);
    std::error_code ec;
    std::size_t n = co_await socket->async_read_some(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof || (!ec && n == 0)) break;
    if (ec) {
      // A peer that has gone may leave a reset behind: it is no fault of the connection.
      // Nor is a read cut short because the connection's output has closed.
      if (!*gone && !queue->closed()) base::log_line("connection error: " + ec.message());
      co_return;
    }
    lines.feed(std::string_view(buffer.data(), n));
    held_changed();
    // Each complete line is answered before the next is looked at.
    // The line is used in place: nothing is fed to the reader until it has been answered.
    while (auto line = lines.next_view()) {
      if (!line->valid_utf8) {
        base::log_line("connection error: stream did not contain valid UTF-8");
        co_return;
      }
      const std::size_t length = line->text.size();
      co_await handler.handle(line->text);
      if (length > limits::kLargeLine) {
        // The long line goes now, not with the next read.
        lines.compact();
        held_changed();
      }
      // A client that doesn't read its replies gets no further request answered until the
      // writer has caught up, and none while the budget is used up and it holds much.
      co_await OutQueue::wait_unsent_at_most(queue, limits::kMaxUnsentBytes);
      co_await budget->wait_to_read(*account, *gone);
    }
    if (lines.overflowed()) {
      held_changed();
      base::log_line("connection error: request line longer than " +
                     limits::megabytes(limits::kMaxRequestLine));
      // The peer's further writes fail at once instead of filling the socket's buffer.
      std::error_code ignored;
      socket->shutdown(Socket::shutdown_receive, ignored);
      co_return;
    }
    lines.compact();
    held_changed();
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
