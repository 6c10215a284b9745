#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/http/url.hpp"
#include "proto/jsonrpc.hpp"

namespace wendro::daemon::fetch {

/// True when `host` matches one of the granted patterns: trailing dots dropped and the host
/// lower-cased, a pattern "*.{domain}" matches every host one or more labels below the domain
/// (not the domain itself), any other pattern only the host itself.
bool host_allowed(std::string_view host, const std::vector<std::string>& patterns);

/// Whether an app with these granted patterns may fetch `url`: http or https only, a host that
/// is a domain name (never an address literal) and granted. Checked before the request and
/// again for every redirect target. The error is always -32007 with the reason.
std::optional<proto::RpcError> check_fetch_url(const http::Url& url,
                                               const std::vector<std::string>& patterns);

}  // namespace wendro::daemon::fetch
