#pragma once

#include <string>
#include <string_view>

#include "daemon/core/caller_kind.hpp"
#include "daemon/core/state.hpp"

namespace wendro::daemon::core {

/// The class of the process at the other end of a connected Unix socket, with its process id:
/// frame when it runs the host program (in its window's sandbox or not), shell when it runs one
/// of the two sibling programs in the daemon's own mount namespace, other for everything else.
/// A peer whose program file the kernel doesn't show (an undumpable host outside a sandbox) is
/// a frame only when it is the process of a started host (`is_host_process`). A peer of another
/// user is always other, whatever program it runs, and so is every other peer whose
/// credentials, program file or (for the shell) mount namespace can't be read.
CallerKind identify_peer(const State& state, int socket_fd);

/// The program file a process runs, as the kernel reports it: bytes that are not UTF-8 are
/// replaced, and the " (deleted)" suffix of a replaced file is dropped. Empty when unreadable.
std::string peer_program_path(int pid);

/// The mount namespace a process runs in ("mnt:[4026531841]"), for the calling process when
/// `pid` is 0. Empty when unreadable.
std::string mount_namespace(int pid);

/// True when two paths name the same file by their components: repeated "/", a trailing "/"
/// and "." components after the first don't count; ".." and links are not resolved.
bool same_path(std::string_view a, std::string_view b);

}  // namespace wendro::daemon::core
