#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "daemon/core/http/client.hpp"
#include "proto/jsonrpc.hpp"

namespace wendro::daemon::core {
class MethodTable;
}

namespace wendro::daemon::fetch {

/// The largest response body an app fetch returns.
inline constexpr std::uint64_t kMaxFetchBody = 10485760;

struct FetchOptions {
  /// Empty: `fetch_resolver()`, the public-address resolver.
  http::Resolver resolver;
  /// The client's one request time-out, redirects and body included.
  std::chrono::milliseconds timeout{20000};
};

/// `net.fetch` once the dispatcher has checked the caller: an app session of an ordinary
/// window, whose granted host patterns are `granted`. Reads `FetchParams` from `params`,
/// performs the request under the grant check, the public-address resolver and the redirect
/// policy, and answers {status, url, headers, body, encoding}. Blocking: runs on the pool.
proto::RpcResult net_fetch(const std::string& app_id, const nlohmann::json& params,
                           const std::vector<std::string>& granted,
                           const FetchOptions& options = {});

/// Plugs `net_fetch` into the dispatcher's fetch hook.
void install(core::MethodTable& table);

}  // namespace wendro::daemon::fetch
