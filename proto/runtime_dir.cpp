/*
 * Prepares the runtime folder and checks who owns it and the socket in it. `ensure_private_dir`
 * makes the path, opens it, and does its remaining checks and the mode change on that one
 * descriptor. A client uses the two socket checks around its connect: `check_socket_owner` looks
 * at the file by name before, and `check_socket_peer` asks the kernel about the connected
 * descriptor after. Ownership is compared with the effective user id throughout.
 */
#include "proto/runtime_dir.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/unique_fd.hpp"
#include "proto/paths.hpp"

namespace wendro::proto {

namespace {

// mkdir -p with mode 0700 for every folder it has to make.
base::Status make_dirs(const std::string& path) {
  // EEXIST says only that the name is taken, perhaps by a file or a link, so the caller must still
  // check what is there.
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return {};
  if (errno != ENOENT) return base::errno_error("creating " + path, errno);
  // Trailing slashes go first, or the last slash would not mark the parent: "/a/b//" becomes
  // "/a/b", whose parent is "/a".
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const std::size_t slash = parent.find_last_of('/');
  // A bare relative name or an entry directly under "/" leaves no parent to make, which ends the
  // recursion.
  if (slash == std::string::npos || slash == 0) return base::errno_error("creating " + path, ENOENT);
  parent.resize(slash);
  WENDRO_TRY(make_dirs(parent));
  // EEXIST passes here too, as another process may have made the folder since the first try.
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return base::errno_error("creating " + path, errno);
}

}  // namespace

std::string describe_user(unsigned uid) {
  // An entry too large for this buffer makes the lookup fail, and the bare number is given
  // instead.
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr) {
    return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
  }
  return "uid " + std::to_string(uid);
}

base::Status ensure_private_dir(const std::string& path) {
  WENDRO_TRY(make_dirs(path));
  const std::string context = "unsafe runtime folder " + path;
  // Opened without following a link, then checked and narrowed through the descriptor, so the
  // folder looked at is the folder changed even if someone swaps the name meanwhile.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    // Saved before lstat, which may overwrite errno.
    const int err = errno;
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0) {
      if (S_ISLNK(link.st_mode)) return base::Error("it is a symbolic link").context(context);
      if (!S_ISDIR(link.st_mode)) return base::Error("it is not a folder").context(context);
    }
    return base::errno_error("opening " + path, err);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return base::errno_error("checking " + path, errno);
  if (!S_ISDIR(info.st_mode)) return base::Error("it is not a folder").context(context);
  // Must come before fchmod: root could otherwise change the mode of another user's folder.
  if (info.st_uid != ::geteuid()) {
    return base::Error("it belongs to " + describe_user(info.st_uid) + ", not to you")
        .context(context);
  }
  // Only group and other bits count: 0755 & 077 is 055, so it is narrowed, while 0700 gives 0 and
  // is left alone.
  if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) {
    return base::errno_error("narrowing " + path + " to mode 0700", errno);
  }
  return {};
}

base::Result<std::string> ensure_runtime_dir() {
  std::string dir = runtime_dir();
  WENDRO_TRY(ensure_private_dir(dir));
  return dir;
}

base::Status check_socket_owner(const std::string& path) {
  struct stat info {};
  // The socket that a connect would reach, through any link.
  if (::stat(path.c_str(), &info) != 0) return {};
  if (info.st_uid != ::geteuid()) {
    return base::Error(path + " belongs to " + describe_user(info.st_uid) + ", not to you");
  }
  return {};
}

base::Status check_socket_peer(int fd, const std::string& path) {
  // For a connected stream socket, the kernel gives the credentials recorded when the other side
  // called listen, so nothing has to be sent to learn them.
  struct ucred peer {};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
    return base::errno_error("checking who listens on " + path, errno);
  }
  if (peer.uid != ::geteuid()) {
    return base::Error(path + " is served by " + describe_user(peer.uid) + ", not by you");
  }
  return {};
}

}  // namespace wendro::proto
