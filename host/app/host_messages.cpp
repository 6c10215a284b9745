/*
 * Turns JSON text into the window's typed messages and back: page calls and intents are read
 * through the record reader's field tables, requests and replies go through the proto JSON-RPC
 * code, and lines of the long-lived link are sorted into replies and events.
 */
#include "host/app/host_messages.hpp"

#include "proto/record_reader.hpp"

namespace wendro::host::app {

using nlohmann::json;

base::Result<Call> parse_call(std::string_view text) {
  // A call is an object; the record reader's array form is not one the page may use.
  auto start = text.find_first_not_of(" \t\r\n");
  // Blank text gives npos and is refused here, before text[start] could index past the end;
  // [5,"m"] stops here too, while {"id":5,"method":"m"} goes on to the reader.
  if (start == std::string_view::npos || text[start] != '{') {
    return base::Error("invalid type: expected struct Call");
  }
  return proto::json_read::read_text<Call>(text);
}

base::Result<Intent> parse_intent(std::string_view text) {
  return proto::json_read::read_text<Intent>(text);
}

json intent_value(const Intent& intent) {
  json value = {{"action", intent.action}, {"path", intent.path}};
  if (intent.mime) value["mime"] = *intent.mime;
  if (intent.from) value["from"] = *intent.from;
  return value;
}

std::string write_request(std::uint64_t id, std::string_view method, const json& params) {
  proto::Request request;
  request.jsonrpc = "2.0";
  request.id = id;
  request.method = std::string(method);
  request.params = params;
  return proto::write_request(request);
}

base::Result<Response> parse_response(std::string_view line) { return proto::read_response(line); }

std::string rpc_error_text(const RpcError& error) {
  return error.message + " (code " + std::to_string(error.code) + ")";
}

std::optional<std::variant<Response, json>> classify_link_line(std::string_view line) {
  json value;
  try {
    value = json::parse(line.begin(), line.end());
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (value.is_object()) {
    auto method = value.find("method");
    // is_string comes before get<std::string>(), which throws on another type, and the try above
    // doesn't reach this far.
    if (method != value.end() && method->is_string() && method->get<std::string>() == "event") {
      auto params = value.find("params");
      return std::variant<Response, json>(std::in_place_index<1>,
                                          params == value.end() ? json() : *params);
    }
  }
  // Anything but an event has to read as a reply, so a notification with method "other" and no id
  // ends as none.
  auto response = parse_response(line);
  if (!response) return std::nullopt;
  return std::variant<Response, json>(std::in_place_index<0>, std::move(*response));
}

}  // namespace wendro::host::app
