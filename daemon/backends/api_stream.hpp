#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "daemon/backends/model_error.hpp"
#include "daemon/backends/model_types.hpp"

namespace wendro::daemon::backends {

/// The failure of one Messages API attempt.
struct ApiError {
  std::string type = "api_error";  ///< the API's error type, or "connection"
  std::string message;
  std::optional<std::uint64_t> retry_after;  ///< seconds, from the `retry-after` header
  std::optional<std::uint16_t> status;       ///< set when a non-success status came
  bool streamed = false;                     ///< text already reached the progress sink
  bool operator==(const ApiError&) const = default;
};

/// The reply state of one attempt, built up from the stream's events.
struct ApiStreamState {
  std::optional<std::string> stop_reason;
  std::optional<std::string> model;
  std::optional<nlohmann::json> stop_details;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_input_tokens = 0;
  std::uint64_t cache_creation_input_tokens = 0;
  bool stopped = false;
  bool streamed = false;
};

/// What a round hands back: the reply or the error.
using RoundOutcome = std::variant<ModelReply, ModelError>;

/// Models that may be answered by a fallback model on the server's side.
bool is_fallback_model(std::string_view model);

/// The JSON body of one streamed call, members in their documented order.
nlohmann::ordered_json build_messages_request(const ModelRequest& request);

/// Seconds from a `retry-after` header value: an optional "+" and decimal digits, after
/// trimming; anything else (a date, a fraction, a sign alone) gives none.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

/// "404 Not Found"; "<unknown status code>" stands in for the phrase of an unlisted code.
std::string status_with_reason(unsigned status);

/// The error of a non-success reply, from its status, body and `retry-after` header.
ApiError api_error_from_response(unsigned status, std::string_view body,
                                 std::optional<std::string_view> retry_after);

/// The error named by an `error` object of the API (a body's or an "error" event's).
ApiError api_error_from_event(std::optional<std::uint16_t> status, const nlohmann::json& error);

/// Applies one stream event; text deltas go straight to `sink`. Returns the error an "error"
/// event carries.
std::optional<ApiError> apply_stream_event(ApiStreamState& state, const nlohmann::json& event,
                                           const ProgressSink& sink);

/// The bytes around the text of the last text delta of a stream that was read token by token.
/// The text deltas of one stream differ only in their text (and index), so the next one that
/// has the same bytes before and after its text is read by comparing them.
struct TextDeltaShape {
  std::string head;  ///< the data up to the text's opening quote
  std::string tail;  ///< the data after the text's closing quote
};

/// The text of a text-delta event read straight from its data, without building a JSON value:
/// a `content_block_delta` event whose `delta` is a `text_delta`, holding only the members
/// `type`, `index` and `delta` (and `type` and `text` in `delta`) with plain keys and an integer
/// index. Any other event, shape or invalid JSON gives none; the data is then parsed in full,
/// with the same outcome for every event this reads. `shape`, when given, is used and updated.
std::optional<std::string> read_text_delta(std::string_view data,
                                           TextDeltaShape* shape = nullptr);

/// Applies the data of one event, as received: a text delta by `read_text_delta` (which takes
/// only valid UTF-8), anything else decoded as UTF-8 with broken sequences replaced, parsed as
/// JSON (unparsable data is skipped) and applied by `apply_stream_event`.
std::optional<ApiError> apply_stream_data(ApiStreamState& state, std::string_view data,
                                          const ProgressSink& sink,
                                          TextDeltaShape* shape = nullptr);

/// The user-facing form of a final attempt error.
ModelError describe_api_error(const ApiError& error);

/// Checks the finished stream (refusal, missing end) and prices it.
RoundOutcome finish_api_reply(const std::string& requested_model, const ApiStreamState& state);

/// US dollars for the token counts, by the price table of the first matching model prefix.
double api_cost_usd(std::string_view model, std::uint64_t input, std::uint64_t output,
                    std::uint64_t cache_read, std::uint64_t cache_creation);

}  // namespace wendro::daemon::backends
