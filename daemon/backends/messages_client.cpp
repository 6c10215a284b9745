/*
 * Sends one streaming request to the messages API and turns whatever happens into a single
 * AttemptResult: cancelled, an error or the finished stream state. The head callback decides how
 * body pieces are used: on a 2xx status they are parsed as server-sent events and passed on to the
 * sink, otherwise they are collected as an error text. After the transfer the possible endings are
 * tested in a fixed order, which decides the result when several apply.
 */
#include "daemon/backends/messages_client.hpp"

#include "daemon/backends/backend_timings.hpp"
#include "daemon/backends/sse.hpp"

namespace wendro::daemon::backends {
namespace {

/// Error bodies are small; more than this is not kept (only the start is ever shown).
constexpr std::size_t kMaxErrorBody = 1 << 20;

}  // namespace

ApiError transport_error(const http::Failure& failure) {
  ApiError error;
  error.type = "connection";
  error.message = failure.error;
  if (!failure.cause.empty()) error.message += ": " + failure.cause;
  return error;
}

AttemptResult messages_request(const std::string& url, const std::string& api_key,
                               const std::string& model, const std::string& body,
                               const ProgressSink& sink, const CancelToken& cancel) {
  AttemptResult result;
  auto parsed = http::parse_url(url);
  if (!parsed) {
    ApiError error;
    error.type = "connection";
    error.message = "invalid API address " + url + ": " + parsed.error().to_string();
    result.error = std::move(error);
    return result;
  }
  http::Request request;
  request.method = "POST";
  request.url = std::move(parsed).value();
  request.headers = {{"x-api-key", api_key},
                     {"anthropic-version", kApiVersion},
                     {"content-type", "application/json"},
                     {"accept", "text/event-stream"}};
  if (is_fallback_model(model)) request.headers.push_back({"anthropic-beta", kFallbackBeta});
  request.body = body;
  request.user_agent = kUserAgent;
  request.connect_timeout = backend_timings().api_connect;
  request.total_timeout = backend_timings().api_request;

  bool success = false;
  std::string error_body;
  ApiStreamState state;
  SseReader events;
  TextDeltaShape shape;
  std::optional<ApiError> stream_error;
  request.on_head = [&](const http::ResponseHead& head) {
    success = head.status >= 200 && head.status <= 299;
    return true;
  };
  request.on_body = [&](std::string_view piece) {
    if (!success) {
      // Takes only what still fits: with 1,048,570 bytes held, a piece of 10 adds 6. Later pieces
      // are dropped, but the transfer goes on.
      if (error_body.size() < kMaxErrorBody) {
        error_body.append(piece.substr(0, kMaxErrorBody - error_body.size()));
      }
      return true;
    }
    events.feed(piece);
    while (std::optional<std::string_view> data = events.next_raw()) {
      if (auto error = apply_stream_data(state, *data, sink, &shape)) {
        stream_error = std::move(error);
        return false;  // the rest of the batch and of the stream is dropped
      }
    }
    return true;
  };
  request.should_stop = [&] { return cancel.cancelled(); };

  http::Outcome outcome = http::perform(request);
  // Comes first because a cancel also stops the transfer, and that must not be reported as a
  // connection error.
  if (cancel.cancelled()) {
    result.cancelled = true;
    return result;
  }
  // Tested before outcome.failure, so an error sent within the stream wins over a transport
  // failure.
  if (stream_error) {
    stream_error->streamed = state.streamed;
    result.error = std::move(stream_error);
    return result;
  }
  if (!outcome.head) {
    result.error = transport_error(outcome.failure.value_or(http::Failure{
        http::FailureKind::kSend, "no response", {}, false}));
    return result;
  }
  if (!success) {
    // A body that failed to arrive whole counts as empty.
    if (outcome.failure) error_body.clear();
    result.error = api_error_from_response(static_cast<unsigned>(outcome.head->status),
                                           error_body, outcome.head->header("retry-after"));
    return result;
  }
  // A 2xx status is not enough: a stream that broke off midway ends here as a connection error,
  // and its partial state is not handed out.
  if (outcome.failure) {
    ApiError error = transport_error(*outcome.failure);
    error.streamed = state.streamed;
    result.error = std::move(error);
    return result;
  }
  result.state = std::move(state);
  return result;
}

}  // namespace wendro::daemon::backends
