#pragma once

// The command line's daemon call: the shared client's one exchange per call, under the names
// the commands use. Each run makes one call, so its request carries id 1.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "proto/daemon_client.hpp"

namespace wendro::ctl {

/// One call whose result is taken as it comes (null when the reply has none). `params` is an
/// object, or null for the commands that send none.
inline base::Result<nlohmann::json> rpc_call(std::string_view method, const nlohmann::json& params,
                                             const proto::CallTimeouts& timeouts = {}) {
  return proto::daemon_call(method, params, timeouts);
}

/// One call whose result must be a list of strings ("unexpected {method} result" otherwise).
inline base::Result<std::vector<std::string>> rpc_call_strings(
    std::string_view method, const nlohmann::json& params,
    const proto::CallTimeouts& timeouts = {}) {
  return proto::daemon_call_as<std::vector<std::string>>(method, params, timeouts);
}

}  // namespace wendro::ctl
