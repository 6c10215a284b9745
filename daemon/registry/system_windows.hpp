#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "daemon/core/state.hpp"
#include "proto/jsonrpc.hpp"

namespace wendro::daemon::registry {

/// The marker that exists only on the live system, from which the system can be installed.
inline constexpr const char* kLiveMarker = "/usr/lib/wendroshell/live";

/// The sign-in provider's domains; their subdomains count too.
inline constexpr const char* kSigninDomains[] = {"claude.ai", "claude.com", "anthropic.com"};

/// Starts `wendro-host {flag}` ("--users", "--updates", "--install-disk") unsandboxed and
/// returns its process id; the window's end after "--updates" recounts the waiting updates.
proto::RpcExpected<std::uint32_t> open_system_window(const core::StatePtr& state,
                                                     const std::string& flag,
                                                     const char* live_marker = kLiveMarker);

/// Checks that `path` is a .deb in the home folder and opens the installer window for it.
proto::RpcExpected<std::uint32_t> install_deb_request(const core::StatePtr& state,
                                                      const std::string& path);

/// Whether a host name is one of the sign-in domains or below one.
bool is_signin_host(const std::string& host);

/// Opens a sign-in page of the provider in a sandboxed browser window.
proto::RpcExpected<std::uint32_t> open_signin_browser(const core::StatePtr& state,
                                                      const std::string& url);

/// Closes the open sign-in browsers except those in `spare`, in the order they opened. Each
/// is signalled through the handle of its own process, so a reused process id is never hit.
void close_signin_browsers(const core::StatePtr& state, const std::vector<std::uint32_t>& spare = {});

}  // namespace wendro::daemon::registry
