#pragma once

// The runtime folder lies in the shared temporary folder when XDG_RUNTIME_DIR is unset, where
// anyone may have made it first. Everything that creates it, and every client about to write
// to the socket in it, checks that it belongs to the current user.

#include <string>

#include "base/result.hpp"

namespace wendro::proto {

/// Creates `path` (and missing parents) with mode 0700, then checks with lstat that it is a
/// real folder (not a symbolic link) owned by the current user; a wider mode is narrowed to
/// 0700. A symbolic link, a non-folder or another owner fails with "unsafe runtime folder
/// {path}" over the reason, which names the owner.
base::Status ensure_private_dir(const std::string& path);

/// ensure_private_dir(runtime_dir()); gives the folder.
base::Result<std::string> ensure_runtime_dir();

/// Before connecting: fails when the socket file exists and belongs to another user, with
/// "{path} belongs to {user} (uid {n}), not to you". A missing file passes (the connect then
/// fails on its own). Callers report the error like a refused connect.
base::Status check_socket_owner(const std::string& path);

/// After connecting, before the first write: the process that listens on the connected socket
/// `fd` must run as the current user (its peer credentials); the error names its user.
base::Status check_socket_peer(int fd, const std::string& path);

/// "name (uid N)" of a user id, or "uid N" when it has no name.
std::string describe_user(unsigned uid);

}  // namespace wendro::proto
