#pragma once

// The fixed headers of every response served under the `wendro:` scheme, by the app host and
// the shell alike: pages may load only from the scheme itself, data: and blob:, and nothing
// they receive is kept by the web view.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wendro::proto {

/// The content security policy of every `wendro:` response.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src wendro: data: blob: 'unsafe-inline' 'unsafe-eval'; connect-src wendro:; "
    "form-action 'none'; base-uri wendro:";

/// Response headers in the order they are sent.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

/// `content-type` (the given type), `content-security-policy`, `cache-control` "no-store":
/// the headers every `wendro:` response begins with.
HeaderList scheme_headers(std::string_view content_type);

}  // namespace wendro::proto
