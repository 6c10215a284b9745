#include "host/app/browser_urls.hpp"

#include <algorithm>

namespace wendro::host::app {

namespace {

std::string_view scheme_of(std::string_view url) {
  auto sep = url.find("://");
  return sep == std::string_view::npos ? std::string_view() : url.substr(0, sep);
}

// The authority without a user part and without a port; a bracketed IPv6 address stays whole.
std::string url_host(std::string_view url) {
  std::string authority = url_authority(url);
  std::string_view host = authority;
  if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  // Comes before the port is cut, since an IPv6 address has colons of its own: "[::1]:8080"
  // becomes "[::1]".
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    return std::string(close == std::string_view::npos ? host : host.substr(0, close + 1));
  }
  if (auto colon = host.find(':'); colon != std::string_view::npos) host = host.substr(0, colon);
  return std::string(host);
}

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace

std::string url_authority(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  std::string_view rest = url.substr(sep + 3);
  return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

bool is_browsable_url(std::string_view url) {
  if (url == "about:blank") return true;
  std::string_view scheme = scheme_of(url);
  if (scheme == "https") return !url_host(url).empty();
  if (scheme == "http") return is_loopback_host(url_host(url));
  return false;
}

bool is_provider_url(std::string_view url) {
  if (url.substr(0, 8) != "https://") return false;
  std::string host = url_authority(url);
  // Without this, "claude.com:443" would match no domain.
  if (auto colon = host.rfind(':'); colon != std::string::npos) host.resize(colon);
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view h = host;
  for (std::string_view domain : kSigninProviderDomains) {
    if (h == domain) return true;
    // The character before the suffix must be a dot. In "notclaude.ai" it is the "t" at index 12 -
    // 9 - 1 = 2, so the host is refused.
    if (h.size() > domain.size() && h.substr(h.size() - domain.size()) == domain &&
        h[h.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

bool is_loopback_url(std::string_view url) {
  return scheme_of(url) == "http" && is_loopback_host(url_host(url));
}

}  // namespace wendro::host::app
