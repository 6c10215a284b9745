/*
 * Turns JSON-RPC lines into Request and Response values and back. Reading goes through read_text,
 * steered by the RecordTraits tables; a request line is first scanned for what its value would
 * cost, and refused before parsing when that passes the limit. Writing puts the envelope together
 * by hand, so its members keep a fixed order that a json object, which sorts its keys, would not.
 * Replies are encoded strictly and come out empty on bad UTF-8, while requests and notifications
 * have the bad bytes replaced.
 */
#include "proto/jsonrpc.hpp"

#include <cstring>
#include <tuple>

#include "proto/client_limits.hpp"
#include "proto/json_structure.hpp"
#include "proto/record_reader.hpp"

namespace wendro::proto::json_read {

// The order of kFields is also the order of the array form: in ["2.0",1,"ping"] the elements are
// jsonrpc, id and method, and params takes its default. Moving an entry changes how such lines are
// read.
template <>
struct RecordTraits<Request> {
  static constexpr std::string_view kName = "Request";
  static constexpr auto kFields =
      std::tuple{required("jsonrpc", &Request::jsonrpc), defaulted("id", &Request::id),
                 required("method", &Request::method), defaulted("params", &Request::params)};
};

template <>
struct RecordTraits<RpcError> {
  static constexpr std::string_view kName = "RpcError";
  static constexpr auto kFields =
      std::tuple{required("code", &RpcError::code), required("message", &RpcError::message),
                 defaulted("data", &RpcError::data)};
};

// The id member has to be there, though its value may be null, as in the reply to a request that
// could not be read.
template <>
struct RecordTraits<Response> {
  static constexpr std::string_view kName = "Response";
  static constexpr auto kFields =
      std::tuple{required("jsonrpc", &Response::jsonrpc), required("id", &Response::id),
                 defaulted("result", &Response::result), defaulted("error", &Response::error)};
};

}  // namespace wendro::proto::json_read

namespace wendro::proto {

namespace {

// The binary subtype that marks a prewritten result ("J").
constexpr std::uint64_t kPrewrittenSubtype = 0x4a;

// Strict: a text that is not UTF-8 throws, so the caller can refuse the whole line.
std::string dump_strict(const nlohmann::json& value) { return value.dump(); }

}  // namespace

Response response_ok(nlohmann::json id, nlohmann::json result) {
  Response response;
  response.id = std::move(id);
  response.result = std::move(result);
  return response;
}

Response response_err(nlohmann::json id, RpcError error) {
  Response response;
  response.id = std::move(id);
  response.error = std::move(error);
  return response;
}

RpcError rpc_error(std::int64_t code, std::string message) {
  RpcError error;
  error.code = code;
  error.message = std::move(message);
  return error;
}

RpcError rpc_internal_error(const base::Error& error) {
  return rpc_error(kInternalError, error.message());
}

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

json_read::BuiltCost request_cost(std::string_view line) {
  return json_read::built_cost(line, limits::kMaxRequestCost);
}

// The cost must be that of this same line, since nothing here compares the two. passes_at counts
// bytes from 0 and the message counts columns from 1, so a limit passed at byte 3 is told as
// column 4.
base::Result<Request> read_request(std::string_view line, const json_read::BuiltCost& cost) {
  if (cost.passes_at) {
    return base::Error("a value this large takes more than " +
                       limits::megabytes(limits::kMaxRequestCost) +
                       " to build at line 1 column " + std::to_string(*cost.passes_at + 1));
  }
  // A request without params (or with null) carries null, which read_text's default gives.
  return json_read::read_text<Request>(line);
}

base::Result<Request> read_request(std::string_view line) {
  return read_request(line, request_cost(line));
}

base::Result<Response> read_response(std::string_view line) {
  return json_read::read_text<Response>(line);
}

std::string write_response(const Response& response) {
  try {
    std::string out = "{\"jsonrpc\":" + dump_strict(response.jsonrpc);
    out += ",\"id\":" + dump_strict(response.id);
    if (response.result) {
      // This has to come before the dump: dumping a binary value does not throw but writes an
      // object with its bytes as numbers and its subtype, not the text.
      if (auto text = prewritten_text(*response.result)) {
        // One allocation for the whole line, its line end included, however long the text.
        out.reserve(out.size() + text->size() + 16);
        // These 10 characters, the closing brace and a line end take 12 of the 16 spare bytes.
        out += ",\"result\":";
        // Nothing parses the text here, so its maker must give one whole JSON value without a raw
        // line end, which would split the reply in two.
        out += *text;
      } else {
        out += ",\"result\":" + dump_strict(*response.result);
      }
    }
    // Looked at apart from result: a Response with both set is written with both members, and one
    // with neither has only jsonrpc and id.
    if (response.error) {
      out += ",\"error\":{\"code\":" + std::to_string(response.error->code);
      out += ",\"message\":" + dump_strict(response.error->message);
      if (response.error->data) out += ",\"data\":" + dump_strict(*response.error->data);
      out += "}";
    }
    out += "}";
    return out;
  } catch (const nlohmann::json::exception&) {
    // A dump can throw after part of the line is in out; that part is dropped, so no half-written
    // reply is returned.
    return {};
  }
}

nlohmann::json prewritten_json(std::vector<std::uint8_t> text) {
  return nlohmann::json::binary(std::move(text), kPrewrittenSubtype);
}

// The view points into the bytes held by the value, so it is good only while that value lives
// unchanged.
std::optional<std::string_view> prewritten_text(const nlohmann::json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kPrewrittenSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string write_request(const Request& request) {
  std::string out = "{\"jsonrpc\":" + compact_json(request.jsonrpc);
  // An id that is set but holds null is still written, as null; only an unset one is left out.
  if (request.id) out += ",\"id\":" + compact_json(*request.id);
  out += ",\"method\":" + compact_json(request.method);
  if (!request.params.is_null()) out += ",\"params\":" + compact_json(request.params);
  out += "}";
  return out;
}

std::string write_notification(std::string_view method, const nlohmann::json& params) {
  std::string out = "{\"jsonrpc\":\"2.0\",\"method\":" + compact_json(std::string(method));
  if (!params.is_null()) out += ",\"params\":" + compact_json(params);
  out += "}";
  return out;
}

}  // namespace wendro::proto
