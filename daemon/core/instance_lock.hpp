#pragma once

#include <string>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace wendro::daemon::core {

/// Takes the daemon's lock: an exclusive lock on "{socket path}.lock" that is held for the
/// daemon's whole life (the kernel drops it when the process ends, however it ends). A daemon
/// that finds it taken meets another daemon of this socket, listening or still starting, and
/// gets the error "another wendrod is already listening on {socket path}". The socket's folder
/// must exist.
base::Result<base::UniqueFd> lock_instance(const std::string& socket_path);

}  // namespace wendro::daemon::core
