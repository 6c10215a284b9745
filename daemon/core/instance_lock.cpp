#include "daemon/core/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace wendro::daemon::core {

base::Result<base::UniqueFd> lock_instance(const std::string& socket_path) {
  std::string path = socket_path + ".lock";
  // O_NOFOLLOW: the folder is private, but a link planted there must not make us create or
  // lock a file elsewhere.
  base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return base::errno_error("opening " + path, errno);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      return base::Error("another wendrod is already listening on " + socket_path);
    }
    return base::errno_error("locking " + path, errno);
  }
  return fd;
}

}  // namespace wendro::daemon::core
