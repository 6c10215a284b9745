#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "proto/jsonrpc.hpp"
#include "proto/record_reader.hpp"

namespace wendro::host::app {

using proto::Response;
using proto::RpcError;

/// An SDK call posted by the page.
struct Call {
  std::uint64_t id = 0;
  std::string method;
  nlohmann::json params;  ///< null when absent
};

/// Reads a page's call from its JSON text: `id` an unsigned integer, `method` a text, `params`
/// any value; other keys ignored, a key given twice refused.
base::Result<Call> parse_call(std::string_view text);

/// The intent a window is started with (`--intent`).
struct Intent {
  std::string action;
  std::string path;
  std::optional<std::string> mime;
  std::optional<std::string> from;
};
base::Result<Intent> parse_intent(std::string_view text);
/// The intent as the page sees it: keys sorted, `mime` and `from` left out when absent.
nlohmann::json intent_value(const Intent& intent);

/// One compact request line without its newline: `jsonrpc`, `id`, `method`, `params` (left
/// out when null).
std::string write_request(std::uint64_t id, std::string_view method, const nlohmann::json& params);

/// Reads one reply line.
base::Result<Response> parse_response(std::string_view line);

/// "{message} (code {code})".
std::string rpc_error_text(const RpcError& error);

/// A line of the long-lived link: a reply, or an event's `params` (null when absent). None for
/// a line that is not JSON or not a readable reply.
std::optional<std::variant<Response, nlohmann::json>> classify_link_line(std::string_view line);

}  // namespace wendro::host::app

template <>
struct wendro::proto::json_read::RecordTraits<wendro::host::app::Call> {
  using Call = wendro::host::app::Call;
  static constexpr std::string_view kName = "Call";
  static constexpr auto kFields =
      std::tuple{required("id", &Call::id), required("method", &Call::method),
                 defaulted("params", &Call::params)};
};

template <>
struct wendro::proto::json_read::RecordTraits<wendro::host::app::Intent> {
  using Intent = wendro::host::app::Intent;
  static constexpr std::string_view kName = "Intent";
  static constexpr auto kFields =
      std::tuple{required("action", &Intent::action), required("path", &Intent::path),
                 optional("mime", &Intent::mime), optional("from", &Intent::from)};
};
