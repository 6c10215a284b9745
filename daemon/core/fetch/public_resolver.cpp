/*
 * Turns a host name into the addresses an app fetch may connect to. `fetch_resolver` wraps
 * `resolve_public` as the client's resolver callback, and test builds ask `test_override` first.
 * The client connects only to addresses returned here, so the filtering in `resolve_public` also
 * decides what can be reached.
 */
#include "daemon/core/fetch/public_resolver.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace wendro::daemon::fetch {
namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

#ifdef WENDRO_TEST_HOOKS
// The address that WENDRO_TEST_FETCH_HOSTS gives `host`, if it names it.
std::optional<http::IpAddress> test_override(const std::string& host) {
  const char* value = std::getenv("WENDRO_TEST_FETCH_HOSTS");
  if (!value || !*value) return std::nullopt;
  std::string_view entries(value);
  while (!entries.empty()) {
    std::size_t comma = entries.find(',');
    std::string_view entry = entries.substr(0, comma);
    // Moves on before the entry is looked at, so the `continue` below cannot loop on the same
    // entry; after the last one the view becomes empty.
    entries = comma == std::string_view::npos ? std::string_view() : entries.substr(comma + 1);
    std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos || entry.substr(0, equals) != host) continue;
    return http::parse_ip_address(entry.substr(equals + 1));
  }
  return std::nullopt;
}
#endif

}  // namespace

base::Result<std::vector<http::IpAddress>> resolve_public(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
  addrinfo* raw = nullptr;
  int code = getaddrinfo(host.c_str(), nullptr, &hints, &raw);
  // A failed lookup leaves `raw` null, and `unique_ptr` then frees nothing.
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
  if (code != 0) {
    // For EAI_SYSTEM the reason is in errno; the other codes have their own text.
    std::string reason = code == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(code);
    return base::Error(reason).context("looking up " + host);
  }
  std::vector<http::IpAddress> kept;
  for (const addrinfo* entry = list.get(); entry; entry = entry->ai_next) {
    http::IpAddress address;
    if (entry->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      std::memcpy(address.bytes.data(), &in->sin_addr, 4);
    } else if (entry->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
      address.v6 = true;
      std::memcpy(address.bytes.data(), &in6->sin6_addr, 16);
    } else {
      continue;
    }
    // Filtered address by address: a name with one public and one private address keeps the public
    // one.
    if (!http::is_public_address(address)) continue;
    if (std::find(kept.begin(), kept.end(), address) == kept.end()) kept.push_back(address);
  }
  if (kept.empty()) return base::Error(host + " doesn't resolve to a public address");
  return kept;
}

http::Resolver fetch_resolver() {
  return [](const std::string& host) -> base::Result<std::vector<http::IpAddress>> {
#ifdef WENDRO_TEST_HOOKS
    // An override is returned without the public check, which would refuse the local server's
    // loopback address.
    if (auto address = test_override(host)) return std::vector<http::IpAddress>{*address};
#endif
    return resolve_public(host);
  };
}

}  // namespace wendro::daemon::fetch
