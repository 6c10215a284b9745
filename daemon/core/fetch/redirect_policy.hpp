#pragma once

#include <string>
#include <vector>

#include "daemon/core/http/client.hpp"

namespace wendro::daemon::fetch {

/// At most this many redirects are followed by one fetch.
inline constexpr std::size_t kMaxRedirects = 4;

/// The redirect policy of app fetches: follow while fewer than `kMaxRedirects` redirects have
/// been followed and the target passes `check_fetch_url` with the same granted patterns;
/// otherwise the redirect response itself is the final one.
http::RedirectPolicy fetch_redirect_policy(std::vector<std::string> patterns);

}  // namespace wendro::daemon::fetch
