#pragma once

#include <array>
#include <string>
#include <string_view>

namespace wendro::host::app {

/// The sign-in provider's registrable domains: a host belongs to the provider when it is one
/// of them or ends with "." and one of them.
inline constexpr std::array<std::string_view, 3> kSigninProviderDomains = {
    "claude.ai", "claude.com", "anthropic.com"};

/// The text after "://" up to the first "/", "?" or "#"; the whole URL when it has no "://".
std::string url_authority(std::string_view url);

/// https with a host; http on localhost, 127.0.0.1 or [::1]; or exactly about:blank.
bool is_browsable_url(std::string_view url);

/// An https URL on one of the provider's domains.
bool is_provider_url(std::string_view url);

/// An http URL on a loopback host (any of the three forms), where a finished sign-in lands.
bool is_loopback_url(std::string_view url);

}  // namespace wendro::host::app
