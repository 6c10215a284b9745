/*
 * Checks the host patterns of a manifest, lower-cases them and formats them for logs.
 * normalize_hosts lower-cases an entry before valid_host_pattern judges it, and drops a bad entry
 * without an error.
 */
#include "daemon/services/host_patterns.hpp"

#include "daemon/core/http/ip_address.hpp"

namespace wendro::daemon::services {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

bool valid_host_pattern(std::string_view text) {
  // The rest is judged as a plain host name: "*.com" leaves "com", which has no dot, and "*."
  // leaves nothing, so both fail.
  if (text.size() > 1 && text.starts_with("*.")) text.remove_prefix(2);
  if (text.empty() || text.size() > 253) return false;
  if (text.find('.') == std::string_view::npos) return false;
  if (http::parse_ip_address(text)) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view label =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A leading, doubled or trailing dot shows up here as an empty label: "a..b" splits into "a",
    // "" and "b".
    if (label.empty() || label.size() > 63) return false;
    for (char c : label) {
      if (!label_char(c)) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::vector<std::string> normalize_hosts(const proto::Manifest& manifest) {
  std::vector<std::string> hosts;
  for (const std::string& entry : manifest.permissions.network) {
    std::string lower = entry;
    for (char& c : lower) c = ascii_lower(c);
    if (valid_host_pattern(lower)) hosts.push_back(std::move(lower));
  }
  return hosts;
}

std::string quoted_list(const std::vector<std::string>& patterns) {
  std::string out = "[";
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"' + patterns[i] + '"';
  }
  return out + "]";
}

}  // namespace wendro::daemon::services
