/*
 * Splits package paths into components and does file work below a folder one component at a time.
 * Writing and deleting both walk to the innermost folder through descriptors and then act on the
 * last name relative to that descriptor, so the full path is not resolved again. Callers must
 * normalise and check a path first, because the splitting here keeps ".." as a component. Failures
 * come back as errors, with the system's text where a call set errno.
 */
#include "daemon/jobs/package_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace wendro::daemon::jobs {
namespace {

// Splits at "/" and drops empty and "." parts, so "a/./b/" gives "a" and "b", and "" or "./" gives
// nothing. ".." stays in, which lets a check on the rejoined path still see it. The views point
// into the text behind `path`, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

base::Error os_error(const std::string& what, int err) {
  return base::Error(what + ": " + std::strerror(err));
}

/// Opens (and with `create`, makes) each folder of `parts` below `folder` without following
/// links; returns the innermost one.
base::Result<base::UniqueFd> open_folders(const std::string& folder,
                                          const std::vector<std::string_view>& parts,
                                          bool create) {
  base::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return os_error("opening " + folder, errno);
  for (std::string_view part : parts) {
    std::string name(part);
    // An existing entry is no failure here, even when it is a link or a plain file: the openat
    // below refuses those through O_NOFOLLOW and O_DIRECTORY.
    if (create && ::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
      return os_error("creating folder " + name, errno);
    }
    base::UniqueFd next(
        ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return os_error("opening folder " + name, errno);
    // The next name is looked up relative to this descriptor, so renaming a folder already passed
    // cannot redirect the walk.
    dir = std::move(next);
  }
  return dir;
}

}  // namespace

std::string normalise_package_path(std::string_view path) {
  std::string out;
  // A leading "/" is kept so the path check still sees an absolute path.
  if (path.starts_with('/')) out = "/";
  for (std::string_view part : components(path)) {
    if (!out.empty() && out != "/") out += '/';
    out += part;
  }
  return out;
}

bool reserved_path(std::string_view normalised) {
  // The prefix test looks at the start of the whole path and so also catches ".gitignore" and
  // ".github/x". The loop below needs an exact component: "src/.git/HEAD" is reserved,
  // "src/.gitignore" is not.
  if (normalised == "INTENT.md" || normalised.starts_with(".git")) return true;
  for (std::string_view part : components(normalised)) {
    if (part == ".git") return true;
  }
  return false;
}

base::Status write_beneath(const std::string& folder, const std::string& path,
                           std::string_view content) {
  std::vector<std::string_view> parts = components(path);
  if (parts.empty()) return base::Error("empty path");
  std::string leaf(parts.back());
  parts.pop_back();
  WENDRO_TRY_ASSIGN(base::UniqueFd dir, open_folders(folder, parts, true));
  base::UniqueFd file(::openat(dir.get(), leaf.c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) return os_error("writing " + path, errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return base::Error("writing " + path + ": not a regular file");
  }
  std::size_t done = 0;
  // One write may take only part of the data, so the loop goes on from `done`, and EINTR repeats
  // the same part. Empty content skips the loop and leaves an empty file.
  while (done < content.size()) {
    ssize_t n = ::write(file.get(), content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error("writing " + path, errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

base::Result<bool> remove_regular_beneath(const std::string& folder, const std::string& path) {
  std::vector<std::string_view> parts = components(path);
  if (parts.empty()) return false;
  std::string leaf(parts.back());
  parts.pop_back();
  auto dir = open_folders(folder, parts, false);
  if (!dir) return false;  // no such folder (or a link on the way): nothing to delete
  struct stat st {};
  if (::fstatat(dir->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  if (::unlinkat(dir->get(), leaf.c_str(), 0) != 0) return os_error("deleting " + path, errno);
  return true;
}

base::Result<base::UniqueFd> open_regular_file(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return os_error("opening " + path, errno);
  struct stat st {};
  // The type is read from the open descriptor, not from the path, so the file tested is the file
  // handed back.
  if (::fstat(fd.get(), &st) != 0) return os_error("reading " + path, errno);
  if (!S_ISREG(st.st_mode)) return base::Error(path + " is not a regular file");
  return fd;
}

base::Result<std::string> read_regular_file(const std::string& path, std::size_t limit) {
  WENDRO_TRY_ASSIGN(base::UniqueFd fd, open_regular_file(path));
  std::string out;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error("reading " + path, errno);
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
    // Checked after each chunk, so a file that grows while it is read stays bounded: `out` holds
    // at most `limit` plus one chunk. Exactly `limit` bytes pass.
    if (out.size() > limit) return base::Error(path + " is larger than the limit");
  }
  return out;
}

}  // namespace wendro::daemon::jobs
