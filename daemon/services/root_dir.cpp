/*
 * Confines file access to one folder in two stages. RootDir::open pins the folder as a descriptor
 * and records its canonical name; resolve compares names against that record, and open_beneath
 * works from the descriptor alone. What links them is ResolvedPath::rel, in which links have
 * already been replaced by their targets, so a link that open_beneath still meets appeared later.
 * openat2 does the opening where it is available, and walk_open does it elsewhere.
 */
#include "daemon/services/root_dir.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "daemon/services/io_error.hpp"
#include "daemon/services/rel_path.hpp"

namespace wendro::daemon::services {
namespace {

// Read by each open_beneath call; atomic, so a switch can't race with a call on another thread.
std::atomic<bool> g_openat2_enabled{true};

// realpath follows links in all components, the last included, and fails if one is missing.
proto::RpcExpected<std::string> canonical_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return io_error_to_rpc(errno);
  return std::string(buffer);
}

// A dangling link counts as existing, so resolve reports it as an error instead of treating its
// name as free.
bool exists_no_follow(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

/// Whether `path` is `root` or lies below it, compared component by component.
bool inside(const std::string& root, const std::string& path) {
  if (path == root) return true;
  // The general test below would look for a slash at index 1 and refuse "/etc".
  if (root == "/") return path.starts_with('/');
  // With root "/data/a", the path "/data/ab" shares the prefix but has "b" where the slash must
  // be.
  return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

int raw_openat2(int dirfd, const char* path, int flags, unsigned mode) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags) | O_CLOEXEC;
  // openat2 fails with EINVAL on a mode it has no use for, which openat would ignore.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, dirfd, path, &how, sizeof how));
}

/// The walk for kernels without openat2: every folder on the way opened without following a
/// link, then the last component the same way.
int walk_open(int root, const std::string& rel, int flags, unsigned mode) {
  // A duplicate, so that dir.reset below closes folders of the walk and not the caller's root.
  base::UniqueFd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!dir) return -1;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = rel.find('/', start);
    if (slash == std::string::npos) break;
    // Nothing in this loop refuses "..", so rel must be canonical, as resolve returns it.
    std::string piece = rel.substr(start, slash - start);
    int next = ::openat(dir.get(), piece.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      if (errno == ENOTDIR) errno = ELOOP;  // a link (or file) swapped in for a folder
      return -1;
    }
    dir.reset(next);
    start = slash + 1;
  }
  std::string last = rel.substr(start);
  int fd = ::openat(dir.get(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  if (flags & O_PATH) {
    // O_PATH with O_NOFOLLOW opens a link itself instead of refusing it.
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
      ::close(fd);
      // Set after close, which may change errno itself.
      errno = ELOOP;
      return -1;
    }
  }
  return fd;
}

}  // namespace

void set_openat2_enabled(bool enabled) { g_openat2_enabled = enabled; }

proto::RpcError RootDir::outside(std::string_view normalized) {
  return proto::rpc_error(proto::kNotPermitted,
                          std::string(normalized) + " is outside the allowed folder");
}

proto::RpcExpected<RootDir> RootDir::open(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return io_error_to_rpc(ec.value());
  // Must follow the creation, since realpath fails on a missing folder.
  auto canonical = canonical_path(path);
  if (!canonical) return std::move(canonical).error();
  base::UniqueFd fd(::open(canonical.value().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return io_error_to_rpc(errno);
  return RootDir(std::move(fd), std::move(canonical).value());
}

proto::RpcExpected<ResolvedPath> RootDir::resolve(std::string_view path, bool must_exist) const {
  auto normalized = normalize_rel_path(path);
  if (!normalized) return std::move(normalized).error();
  ResolvedPath out;
  out.normalized = std::move(normalized).value();
  if (out.normalized.empty()) {
    out.abs = canonical_;
  } else {
    std::string joined = canonical_ + "/" + out.normalized;
    if (exists_no_follow(joined)) {
      auto canonical = canonical_path(joined);
      if (!canonical) return std::move(canonical).error();
      out.abs = std::move(canonical).value();
    } else {
      auto missing = proto::rpc_error(proto::kBadPath, out.normalized + " doesn't exist");
      if (must_exist) return missing;
      // If "x" links to "y" in root "/d", a new "x/n" has parent "/d/y" and becomes "/d/y/n".
      std::size_t slash = joined.rfind('/');
      auto parent = canonical_path(joined.substr(0, slash));
      // A missing parent is reported under the path the app asked for.
      if (!parent) return missing;
      out.abs = parent.value() + (parent.value() == "/" ? "" : "/") + joined.substr(slash + 1);
    }
  }
  // Only meaningful once links are resolved: the joined string begins with the root by
  // construction.
  if (!inside(canonical_, out.abs)) return outside(out.normalized);
  // With root "/d", "/d/a" is cut at 3 and gives "a"; with root "/", "/a" is cut at 1.
  out.rel = out.abs.size() > canonical_.size()
                ? out.abs.substr(canonical_ == "/" ? 1 : canonical_.size() + 1)
                : std::string();
  return out;
}

proto::RpcExpected<base::UniqueFd> RootDir::open_beneath(const std::string& rel, int flags,
                                                         unsigned mode,
                                                         std::string_view shown) const {
  // An empty path would fail with ENOENT.
  const char* path = rel.empty() ? "." : rel.c_str();
  int fd = -1;
  if (g_openat2_enabled) {
    fd = raw_openat2(fd_.get(), path, flags, mode);
    // ENOSYS means the kernel lacks openat2, and EPERM can come from a seccomp filter, so both go
    // on to the older calls.
    if (fd < 0 && errno != ENOSYS && errno != EPERM) {
      // EXDEV: the path left the root; ELOOP: a link stood on the way.
      if (errno == EXDEV || errno == ELOOP) return outside(shown);
      return io_error_to_rpc(errno);
    }
    if (fd >= 0) return base::UniqueFd(fd);
  }
  if (rel.empty()) {
    fd = ::openat(fd_.get(), ".", flags | O_CLOEXEC, mode);
  } else {
    fd = walk_open(fd_.get(), rel, flags, mode);
  }
  if (fd < 0) {
    if (errno == ELOOP) return outside(shown);
    return io_error_to_rpc(errno);
  }
  return base::UniqueFd(fd);
}

// For "a/b/c" this opens "a/b" and sets name to "c"; for the root itself name is empty, which the
// caller must expect.
proto::RpcExpected<base::UniqueFd> RootDir::open_parent(const ResolvedPath& path,
                                                        std::string& name) const {
  const std::string& rel = path.rel;
  std::size_t slash = rel.rfind('/');
  name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  return open_beneath(slash == std::string::npos ? std::string() : rel.substr(0, slash),
                      O_PATH | O_DIRECTORY, 0, path.normalized);
}

}  // namespace wendro::daemon::services
