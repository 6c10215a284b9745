#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "daemon/core/http/client.hpp"
#include "daemon/core/http/ip_address.hpp"

namespace wendro::daemon::fetch {

/// Looks `host` up with the system resolver and keeps only its public addresses, in the order
/// returned. Fails with "{host} doesn't resolve to a public address" when none is left, and
/// with the resolver's own error when the lookup fails. Blocking.
base::Result<std::vector<http::IpAddress>> resolve_public(const std::string& host);

/// The resolver of app fetches: `resolve_public`. Test builds also read
/// WENDRO_TEST_FETCH_HOSTS ("name=address,name=address"), which answers the listed names with
/// the given addresses so that tests can reach a local server; other builds never read it.
http::Resolver fetch_resolver();

}  // namespace wendro::daemon::fetch
