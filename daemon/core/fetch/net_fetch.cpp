/*
 * Carries out one HTTP fetch for an app and shapes the response into a JSON reply. Parameters,
 * URL, grants and method are checked before anything is sent; the redirect policy gets the same
 * grants, so they hold for later hops too. The body is collected in memory up to a limit and
 * returned as text when it is text, otherwise as base64. Problems come back as RPC errors, and
 * install puts the function into the method table's fetch hook.
 */
#include "daemon/core/fetch/net_fetch.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/log.hpp"
#include "base/base64.hpp"
#include "daemon/core/fetch/fetch_url_check.hpp"
#include "daemon/core/fetch/public_resolver.hpp"
#include "daemon/core/fetch/redirect_policy.hpp"
#include "daemon/core/method_table.hpp"
#include "proto/params.hpp"
#include "proto/unicode.hpp"

namespace wendro::daemon::fetch {
namespace {

constexpr std::string_view kUserAgent = "WendroShell/0.1";
constexpr std::size_t kLoggedUrlChars = 200;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

// The first `count` characters (code points, not bytes) of a UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size(); ++at) {
    // Bytes of the form 10xxxxxx continue a character; any other byte starts one. The loop stops
    // at the start of character number count, so a character is never cut in half: for "aéb" and a
    // count of 2 it returns 3 bytes.
    bool starts_char = (static_cast<unsigned char>(text[at]) & 0xc0) != 0x80;
    if (starts_char && seen++ == count) break;
  }
  return text.substr(0, at);
}

// What the log shows of the URL: never its query, fragment or credentials, which may carry
// the app's secrets (API keys in query strings, tokens in user info).
std::string loggable_url(const std::string& text, const base::Result<http::Url>& parsed) {
  if (parsed) return parsed->loggable();
  return text.substr(0, text.find_first_of("?#@"));
}

bool is_visible_text(std::string_view value) {
  // Bytes from 0x80 up fail whether char is signed or not, being either negative or above 0x7e.
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// Expects a name already in lower case; "Host" as written would slip through.
bool is_dropped_header(std::string_view lower_name) {
  static constexpr std::array<std::string_view, 5> kDropped = {
      "host", "cookie", "connection", "content-length", "transfer-encoding"};
  return std::find(kDropped.begin(), kDropped.end(), lower_name) != kDropped.end();
}

bool is_allowed_method(std::string_view upper) {
  static constexpr std::array<std::string_view, 6> kAllowed = {"GET",    "POST", "PUT",
                                                               "DELETE", "HEAD", "PATCH"};
  return std::find(kAllowed.begin(), kAllowed.end(), upper) != kAllowed.end();
}

bool counts_as_text(std::string_view content_type) {
  // A response without a content type is treated as text for now; the UTF-8 check in net_fetch
  // still has to agree.
  if (content_type.empty() || content_type.starts_with("text/")) return true;
  for (std::string_view part : {"json", "xml", "javascript", "csv"}) {
    // Searches anywhere in the value, so "application/ld+json; charset=utf-8" and "image/svg+xml"
    // count as text.
    if (content_type.find(part) != std::string_view::npos) return true;
  }
  return false;
}

std::string trimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

proto::RpcResult net_fetch(const std::string& app_id, const nlohmann::json& params,
                           const std::vector<std::string>& granted, const FetchOptions& options) {
  auto read = proto::read_params<proto::FetchParams>(params);
  if (!read) return std::move(read).error();
  const proto::FetchParams& fetch = read.value();

  auto parsed = http::parse_url(fetch.url);
  // Logged before the parse result is examined, so a URL that doesn't parse leaves a trace as
  // well.
  base::log_line(app_id + ": net.fetch " +
                 std::string(first_chars(loggable_url(fetch.url, parsed), kLoggedUrlChars)));
  if (!parsed)
    return proto::rpc_error(proto::kInvalidParams, "bad URL: " + parsed.error().to_string());
  // Comes before the method check, so an app without the grant gets the refusal whatever method it
  // asked for.
  if (auto refused = check_fetch_url(*parsed, granted)) return *refused;

  // The app may write "get"; the request carries "GET", while the error quotes the method as the
  // app wrote it.
  std::string method = upper_ascii(fetch.method);
  if (!is_allowed_method(method)) {
    return proto::rpc_error(proto::kInvalidParams, "unsupported method " + fetch.method);
  }

  http::Request request;
  request.method = method;
  request.url = std::move(parsed).value();
  for (const auto& [name, value] : fetch.headers) {
    std::string lower = lower_ascii(name);
    // Skipped silently: the fetch goes ahead without the header, and the app isn't told.
    if (is_dropped_header(lower)) continue;
    request.headers.push_back({std::move(lower), value});
  }
  request.body = fetch.body;
  request.user_agent = std::string(kUserAgent);
  // A resolver given in the options takes the place of the default one.
  request.resolver = options.resolver ? options.resolver : fetch_resolver();
  // The check above saw only the first URL; this policy applies the same grants to each redirect
  // target.
  request.redirects = fetch_redirect_policy(granted);
  request.total_timeout = options.timeout;
  request.max_body_bytes = kMaxFetchBody;
  std::string body;
  // Captures body by reference, so body must outlive the call to perform.
  request.on_body = [&body](std::string_view piece) {
    body.append(piece);
    return true;
  };

  http::Outcome outcome = http::perform(request);
  if (outcome.failure) {
    const http::Failure& failure = *outcome.failure;
    // Reported as a parameter error, unlike the other failures, which are internal errors. The
    // text states the limit in words, so it must change along with kMaxFetchBody.
    if (failure.kind == http::FailureKind::kTooLarge) {
      return proto::rpc_error(proto::kInvalidParams, "response larger than 10 MB");
    }
    if (failure.kind == http::FailureKind::kRead) {
      return proto::rpc_error(proto::kInternalError, "reading the response: " + failure.error);
    }
    // Trimmed because an empty cause would leave a space at the end.
    return proto::rpc_error(proto::kInternalError,
                            trimmed("fetch failed: " + failure.error + " " + failure.cause));
  }
  // Relies on perform setting the head whenever it reports no failure.
  const http::ResponseHead& head = *outcome.head;

  nlohmann::json headers = nlohmann::json::object();
  std::string content_type;
  for (const auto& header : head.headers) {
    // A name that is not an HTTP token (raw bytes from a broken server) could not even be
    // written into the reply.
    if (!http::valid_header_name(header.name) || !is_visible_text(header.value)) continue;
    headers[header.name] = header.value;  // a later value of one name replaces the earlier
    // Lower-cased because counts_as_text compares in lower case, so "Application/JSON" is
    // recognised too.
    if (header.name == "content-type") content_type = lower_ascii(header.value);
  }
  // The last content-type header decides, even when its value is not plain text.
  if (auto last = head.header("content-type"); last && !is_visible_text(*last))
    content_type.clear();

  nlohmann::json result = nlohmann::json::object();
  result["status"] = head.status;
  result["url"] = head.url;
  result["headers"] = std::move(headers);
  // The declared type alone isn't enough: a text/html page in Latin-1 with accented letters is not
  // valid UTF-8 and couldn't be written as a JSON string, so it goes out as base64.
  if (counts_as_text(content_type) && proto::is_valid_utf8(body)) {
    result["body"] = std::move(body);
    result["encoding"] = "utf8";
  } else {
    // This is the encoder from base, not the function of the same name in this namespace.
    result["body"] = base::base64_encode(body);
    result["encoding"] = "base64";
  }
  return result;
}

void install(core::MethodTable& table) {
  table.hooks.fetch = [](const std::string& app_id, const nlohmann::json& params,
                         const std::vector<std::string>& granted) {
    // Passes no options, so calls through the hook run with the default ones.
    return net_fetch(app_id, params, granted);
  };
}

}  // namespace wendro::daemon::fetch
