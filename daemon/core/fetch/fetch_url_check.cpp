/*
 * Decides whether an app may fetch a URL, by scheme, host and the patterns granted to it. The
 * checks run in a fixed order and the first that fails supplies the reason; the host is matched
 * against the patterns last, so no pattern can let an IP address through.
 */
#include "daemon/core/fetch/fetch_url_check.hpp"

#include "daemon/core/http/ip_address.hpp"

namespace wendro::daemon::fetch {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool ends_with(std::string_view text, std::string_view tail) {
  // The size test must come first, or the subtraction would wrap around for a text shorter than
  // the tail.
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

bool host_allowed(std::string_view host, const std::vector<std::string>& patterns) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  // Only the host is normalised; a pattern with capitals matches nothing.
  std::string name = lower_ascii(host);
  for (const std::string& pattern : patterns) {
    // A bare "*" is too short for this branch and is compared literally. "*." leaves the tail ".",
    // which no name ends with once its trailing dots are gone.
    if (pattern.size() > 1 && pattern.starts_with("*.")) {
      // The dot stays in the tail, so "*.example.com" never matches "badexample.com".
      if (ends_with(name, std::string_view(pattern).substr(1))) return true;
    } else if (pattern == name) {
      return true;
    }
  }
  return false;
}

std::optional<proto::RpcError> check_fetch_url(const http::Url& url,
                                               const std::vector<std::string>& patterns) {
  if (url.scheme != "http" && url.scheme != "https") {
    return proto::rpc_error(proto::kNotPermitted,
                            "only http and https are allowed, not " + url.scheme);
  }
  if (!url.has_host() || url.host.empty()) {
    return proto::rpc_error(proto::kNotPermitted, "the URL has no host");
  }
  // Brackets come off so that an IPv6 literal such as "[::1]" reaches the address parser as "::1".
  std::string_view bare = url.host;
  while (!bare.empty() && bare.front() == '[') bare.remove_prefix(1);
  while (!bare.empty() && bare.back() == ']') bare.remove_suffix(1);
  // The parser has already turned every IPv4 notation (hex, octal, short forms) into a dotted
  // quad, so an address written in any form is caught here.
  if (url.ip || http::parse_ip_address(bare)) {
    return proto::rpc_error(proto::kNotPermitted,
                            "IP addresses can't be fetched; use a domain name");
  }
  if (!host_allowed(url.host, patterns)) {
    // An app without any grant gets a hint where to ask for one; an app with grants is only told
    // the host isn't among them.
    if (patterns.empty()) {
      return proto::rpc_error(proto::kNotPermitted,
                              "this app has no network access (it may ask for " + url.host +
                                  " in permissions.network)");
    }
    return proto::rpc_error(proto::kNotPermitted, "this app may not reach " + url.host);
  }
  return std::nullopt;
}

}  // namespace wendro::daemon::fetch
