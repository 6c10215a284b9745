#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "daemon/core/http/ip_address.hpp"

namespace wendro::daemon::http {

/// What the host of a URL is, once parsed.
enum class HostKind { kNone, kEmpty, kDomain, kIpv4, kIpv6, kOpaque };

/// A URL as the browser's URL standard reads it: the host lower-cased and in its ASCII
/// (punycode) form, IPv4 numbers in every accepted notation made a dotted quad, a default port
/// dropped, dot segments of the path resolved and the parts percent-encoded where needed.
struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  HostKind host_kind = HostKind::kNone;
  /// The serialised host: a domain, a dotted quad, "[v6]" with brackets, an opaque host, or
  /// empty (no host or an empty host, see `host_kind`).
  std::string host;
  std::optional<IpAddress> ip;        // set for kIpv4 and kIpv6
  std::optional<std::uint16_t> port;  // absent when none was given or it was the default
  bool opaque_path = false;
  std::string path;  // serialised: "/a/b" for hierarchical paths, the text for opaque ones
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool has_host() const { return host_kind != HostKind::kNone; }
  bool special() const;
  /// The port to connect to: the given one, else the scheme's default (0 when it has none).
  std::uint16_t port_or_default() const;
  /// The whole URL in its normal form.
  std::string href() const;
  /// The URL without its fragment: what goes on the wire.
  std::string href_without_fragment() const;
  /// Scheme, host, port and path only: safe to log (no credentials, no query, no fragment).
  std::string loggable() const;
};

/// Parses `text` as an absolute URL, or relative to `base` when one is given. The error text
/// says what is wrong ("relative URL without a base", "invalid port number", "empty host",
/// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
/// "invalid international domain name").
base::Result<Url> parse_url(std::string_view text, const Url* base = nullptr);

/// The default port of a special scheme ("http" 80, "https" 443, "ws" 80, "wss" 443, "ftp" 21).
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace wendro::daemon::http
