#pragma once

#include <string>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace wendro::wayland_filter {

/// A listening Unix socket at `path`, replacing a stale one left there; non-blocking.
base::Result<base::UniqueFd> listen_at(const std::string& path);

struct FilterServerOptions {
  std::string upstream;  ///< the compositor's socket, connected once per client
  /// When valid: the read end of a pipe from the program that started the filter. Once that
  /// program is gone no new client is taken, and the filter ends with its last client.
  base::UniqueFd parent;
};

/// Serves `listener` until it stops taking clients and the last one has gone.
base::Status serve(base::UniqueFd listener, FilterServerOptions options);

}  // namespace wendro::wayland_filter
