/*
 * Reads whole files and replaces files in one step, reporting failures as a step and a path over
 * the errno text. Reading and writing both go on after a signal interrupts them, and writing also
 * copes with partial writes.
 */
#include "base/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/unique_fd.hpp"

namespace wendro::base {

Result<std::string> read_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno_error("reading " + path, errno);
  std::string contents;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error("reading " + path, errno);
    }
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  return contents;
}

Status write_file_atomic(const std::string& path, std::string_view contents, mode_t mode) {
  // The temporary file shares the target's folder because `rename` cannot move a file across file
  // systems.
  std::string temp = path + ".tmp.XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return errno_error("creating a temporary file for " + path, errno);
  auto fail = [&](const char* step) {
    // Saved first, since `unlink` may overwrite errno.
    int err = errno;
    ::unlink(temp.c_str());
    return errno_error(std::string(step) + " " + temp, err);
  };
  // `mkostemp` creates the file with mode 0600; `fchmod` sets the wanted mode without applying the
  // umask.
  if (::fchmod(fd.get(), mode) != 0) return fail("setting the mode of");
  const char* data = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    ssize_t n = ::write(fd.get(), data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("writing");
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // The bytes must be on disk before the rename, or a crash could leave the new name on incomplete
  // contents.
  if (::fsync(fd.get()) != 0) return fail("syncing");
  fd.reset();
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("renaming");
  // Sync the folder too, so the rename itself survives a crash.
  std::string dir = path.substr(0, path.find_last_of('/') == std::string::npos
                                       ? 0
                                       : path.find_last_of('/'));
  // "/x" and "x" both give an empty folder here: the first means the root, the second the current
  // folder.
  if (dir.empty()) dir = path.find('/') == 0 ? "/" : ".";
  UniqueFd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd) ::fsync(dirfd.get());
  return {};
}

}  // namespace wendro::base
