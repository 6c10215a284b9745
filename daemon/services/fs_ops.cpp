/*
 * Carries out listing, reading, writing, renaming and deleting below one root folder, which is
 * opened afresh for each call. The root resolves the caller's path, following links and refusing
 * what leads out; reads and changes then go through descriptors opened beneath it, so a folder
 * swapped for a link after the check isn't followed. Changes open the parent folder and act on the
 * last name in it. Failures come back as RPC errors, and entries are described by entry_value.
 */
#include "daemon/services/fs_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "daemon/core/event_records.hpp"
#include "base/base64.hpp"

#include "daemon/services/io_error.hpp"
#include "daemon/services/rel_path.hpp"
#include "daemon/services/root_dir.hpp"
#include "proto/content_type.hpp"
#include "proto/unicode.hpp"

namespace wendro::daemon::services {
namespace {

using nlohmann::json;
using proto::rpc_error;

std::string mime_for(std::string_view path) {
  return proto::mime_essence(proto::content_type_for_path(path));
}

std::string last_component(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Milliseconds since the epoch: 1700000000 s and 250000000 ns give 1700000000250. A time before
// 1970 becomes 0, since the cast to unsigned would wrap it to a huge number.
std::uint64_t modified_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

/// An entry described by what it points to, under its own name and path.
json entry_value(const std::string& shown_path, const struct stat& st) {
  core::FileEntry entry;
  // Lossy conversion because Linux file names may hold bytes that aren't UTF-8, while the JSON
  // reply must be UTF-8 to be serialized.
  entry.name = proto::utf8_lossy(last_component(shown_path));
  entry.path = proto::utf8_lossy(shown_path);
  entry.dir = S_ISDIR(st.st_mode);
  entry.size = entry.dir ? 0 : static_cast<std::uint64_t>(st.st_size);
  entry.modified = modified_ms(st);
  if (!entry.dir) entry.mime = mime_for(entry.name);
  return core::file_entry_to_value(entry);
}

// O_PATH gives a descriptor that needs no read permission on the file itself, and fstat on it
// describes the very object that was opened beneath the root.
proto::RpcExpected<struct stat> stat_beneath(const RootDir& root, const ResolvedPath& path) {
  auto fd = root.open_beneath(path.rel, O_PATH, 0, path.normalized);
  if (!fd) return std::move(fd).error();
  struct stat st;
  if (::fstat(fd.value().get(), &st) != 0) return io_error_to_rpc(errno);
  return st;
}

// Reads up to `size` bytes by position; pread may return fewer than asked, hence the loop. A file
// that grew is read only up to `size`, one that shrank gives a shorter string.
proto::RpcExpected<std::string> read_all(int fd, std::uint64_t size) {
  std::string bytes;
  bytes.resize(size);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error_to_rpc(errno);
    }
    if (n == 0) break;  // shrank meanwhile
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

std::string lower_for_sort(const std::string& name) {
  std::string out;
  icu::UnicodeString::fromUTF8(name).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// Six characters out of 62, one per byte: byte 63 gives 63 % 62 = 1, so 'b'. sizeof kChars counts
// the closing null, hence the - 1.
std::string random_suffix() {
  static constexpr char kChars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(std::rand());
  }
  std::string out;
  for (unsigned char b : bytes) out += kChars[b % (sizeof kChars - 1)];
  return out;
}

// write may take only part of the bytes, so the view is cut by what was taken until it is empty.
// On false errno still holds the reason, which fs_write reads before anything else.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

/// Removes `name` in `dir`: a file or link itself, a folder after what is in it; no link is
/// ever followed.
int remove_tree_at(int dir, const std::string& name) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno;
  // O_NOFOLLOW makes this fail if a link took the folder's place since the fstatat.
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  // On success the stream owns `fd` and closedir closes it; on failure it must be closed here,
  // with errno saved first because close may change it.
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    int err = errno;
    ::close(fd);
    return err;
  }
  // The names are gathered before the first removal, since readdir makes no promise about entries
  // removed during the scan.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(listing)) {
    std::string child = entry->d_name;
    if (child != "." && child != "..") names.push_back(std::move(child));
  }
  int err = 0;
  for (const std::string& child : names) {
    // The first error ends the work: children already removed stay removed, and the folder itself
    // is kept.
    err = remove_tree_at(::dirfd(listing), child);
    if (err) break;
  }
  ::closedir(listing);
  if (err) return err;
  return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

/// An existing entry inside the root that an operation moves or removes, with the root it was
/// resolved in.
struct MovableEntry {
  RootDir root;
  ResolvedPath path;
};

/// Resolves `path` for renaming or deleting (`verb`), refusing the root folder itself.
proto::RpcExpected<MovableEntry> resolve_movable(const std::string& root_path,
                                                 const std::string& path, std::string_view verb) {
  std::string refusal = "can't " + std::string(verb) + " the root folder";
  auto normalized = normalize_rel_path(path);
  if (!normalized) return std::move(normalized).error();
  if (normalized->empty()) return rpc_error(proto::kNotPermitted, refusal);
  auto root = RootDir::open(root_path);
  if (!root) return std::move(root).error();
  // `path` must exist. Links are followed, so renaming or deleting a link inside the root acts on
  // the file it points to.
  auto resolved = root->resolve(path, true);
  if (!resolved) return std::move(resolved).error();
  // A link to the root resolves to it, and is the root: moving or deleting it would take the
  // whole folder.
  if (resolved->rel.empty()) return rpc_error(proto::kNotPermitted, refusal);
  return MovableEntry{std::move(root).value(), std::move(resolved).value()};
}

}  // namespace

// Opening a missing root creates it, so the first listing of a new folder is [] rather than an
// error.
proto::RpcResult fs_list(const std::string& root_path, const std::string& path) {
  auto root = RootDir::open(root_path);
  if (!root) return std::move(root).error();
  auto resolved = root->resolve(path, true);
  if (!resolved) return std::move(resolved).error();
  auto fd = root->open_beneath(resolved->rel, O_RDONLY | O_DIRECTORY, 0, resolved->normalized);
  if (!fd) {
    // A refusal is passed on as it is. For other failures a second look tells a file from a
    // missing path: listing "b.txt" answers "b.txt is not a folder" instead of the plain open
    // error.
    if (fd.error().code == proto::kNotPermitted) return std::move(fd).error();
    auto st = stat_beneath(root.value(), resolved.value());
    if (st && !S_ISDIR(st->st_mode)) {
      return rpc_error(proto::kBadPath, resolved->normalized + " is not a folder");
    }
    return std::move(fd).error();
  }
  DIR* listing = ::fdopendir(fd.value().get());
  if (!listing) return io_error_to_rpc(errno);
  // The stream owns the descriptor now; without the release it would be closed twice.
  fd.value().release();

  struct Listed {
    bool dir;
    std::string key;
    json value;
  };
  std::vector<Listed> entries;
  while (dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (name.starts_with('.')) continue;  // also hides the temporary files of writes
    std::string shown = resolved->normalized.empty() ? name : resolved->normalized + "/" + name;
    // Each entry goes through the same check as a path the app names: a link out of the
    // root, or to nowhere, is not shown.
    auto target = root->resolve(shown, true);
    if (!target) continue;
    auto st = stat_beneath(root.value(), target.value());
    if (!st) continue;
    json value = entry_value(shown, st.value());
    // Braced values are evaluated left to right, so the key is copied out before `value` is moved
    // away.
    entries.push_back({S_ISDIR(st->st_mode) != 0, lower_for_sort(value["name"].get<std::string>()),
                       std::move(value)});
  }
  ::closedir(listing);
  // Folders come first, then the lower-cased names by byte order. Names with equal keys, such as
  // a.txt and A.txt, keep the order readdir gave.
  std::stable_sort(entries.begin(), entries.end(), [](const Listed& a, const Listed& b) {
    if (a.dir != b.dir) return a.dir;
    return a.key < b.key;
  });
  json out = json::array();
  for (Listed& entry : entries) out.push_back(std::move(entry.value));
  return out;
}

proto::RpcResult fs_read(const std::string& root_path, const std::string& path,
                         const std::string& encoding) {
  auto root = RootDir::open(root_path);
  if (!root) return std::move(root).error();
  auto resolved = root->resolve(path, true);
  if (!resolved) return std::move(resolved).error();
  auto st = stat_beneath(root.value(), resolved.value());
  if (!st) return std::move(st).error();
  if (S_ISDIR(st->st_mode)) return rpc_error(proto::kBadPath, resolved->normalized + " is a folder");
  // Checked before reading, because read_all allocates the full size at once.
  if (static_cast<std::uint64_t>(st->st_size) > kMaxWholeFileBytes) {
    return rpc_error(proto::kInvalidParams, "file too large to read (" + proto::limits::megabytes(kMaxWholeFileBytes) + " max)");
  }
  auto fd = root->open_beneath(resolved->rel, O_RDONLY, 0, resolved->normalized);
  if (!fd) return std::move(fd).error();
  auto bytes = read_all(fd.value().get(), static_cast<std::uint64_t>(st->st_size));
  if (!bytes) return std::move(bytes).error();
  json out = json::object();
  if (encoding == "base64") {
    out["data"] = base::base64_encode(bytes.value());
  } else {
    // JSON text must be UTF-8, and nlohmann's dump by default throws on a string that isn't.
    if (!proto::is_valid_utf8(bytes.value())) {
      return rpc_error(proto::kInvalidParams, "not a UTF-8 text file (read it as base64)");
    }
    out["data"] = std::move(bytes).value();
  }
  out["mime"] = mime_for(resolved->abs);
  out["size"] = static_cast<std::uint64_t>(st->st_size);
  return out;
}

proto::RpcResult fs_read_range(const std::string& root_path, const std::string& path,
                               std::uint64_t offset, std::optional<std::uint64_t> length) {
  auto root = RootDir::open(root_path);
  if (!root) return std::move(root).error();
  auto resolved = root->resolve(path, true);
  if (!resolved) return std::move(resolved).error();
  auto fd = root->open_beneath(resolved->rel, O_RDONLY, 0, resolved->normalized);
  if (!fd) return std::move(fd).error();
  // Taken from the open descriptor, so the size belongs to the same file the bytes are read from.
  struct stat st;
  if (::fstat(fd.value().get(), &st) != 0) return io_error_to_rpc(errno);
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // An offset past the end is pulled back to the end, so size - start can't go below zero. With 12
  // bytes, offset 10 and length 5 give start 10 and count min(5, 2, 8 MiB) = 2; offset 20 gives
  // start 12 and count 0. The reply carries these adjusted values, not the ones asked for.
  std::uint64_t start = std::min(offset, size);
  std::uint64_t count = std::min({length.value_or(size), size - start, kMaxRangeBytes});
  std::string bytes(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd.value().get(), bytes.data() + done, count - done,
                        static_cast<off_t>(start + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error_to_rpc(errno);
    }
    // The reply's `length` promises exactly `count` bytes, so a short result is an error here,
    // unlike in read_all.
    if (n == 0) return io_error_to_rpc(EIO);  // the file shrank under the read
    done += static_cast<std::size_t>(n);
  }
  json out = json::object();
  out["data"] = base::base64_encode(bytes);
  out["offset"] = start;
  out["length"] = count;
  out["size"] = size;
  out["mime"] = mime_for(resolved->abs);
  return out;
}

proto::RpcResult fs_stat(const std::string& root_path, const std::string& path) {
  auto root = RootDir::open(root_path);
  if (!root) return std::move(root).error();
  auto resolved = root->resolve(path, true);
  if (!resolved) return std::move(resolved).error();
  auto st = stat_beneath(root.value(), resolved.value());
  if (!st) return std::move(st).error();
  return entry_value(resolved->normalized, st.value());
}

proto::RpcResult fs_write(const std::string& root_path, const std::string& path,
                          const std::string& data, const std::string& encoding) {
  // Name, encoding and size are checked before the root is opened, so a write refused for one of
  // these leaves the disk untouched.
  auto normalized = normalize_rel_path(path);
  if (!normalized) return std::move(normalized).error();
  if (normalized->empty()) return rpc_error(proto::kInvalidParams, "a file name is required");
  std::string bytes;
  if (encoding == "base64") {
    auto decoded = base::base64_decode(data);
    if (!decoded) return rpc_error(proto::kInvalidParams, "bad base64: " + decoded.error().message());
    bytes = std::move(decoded).value();
  } else {
    bytes = data;
  }
  if (bytes.size() > kMaxWholeFileBytes) {
    return rpc_error(proto::kInvalidParams, "file too large (" + proto::limits::megabytes(kMaxWholeFileBytes) + " max)");
  }
  auto root = RootDir::open(root_path);
  if (!root) return std::move(root).error();
  // `false` because the file may not exist yet; its folder must, and is not created.
  auto resolved = root->resolve(path, false);
  if (!resolved) return std::move(resolved).error();
  // The path resolved to the root itself (through a link): nothing to write there.
  if (resolved->rel.empty()) {
    return rpc_error(proto::kInvalidParams, resolved->normalized + " is a folder");
  }
  std::string name;
  auto parent = root->open_parent(resolved.value(), name);
  if (!parent) return std::move(parent).error();
  int dir = parent.value().get();

  // A new file gets 0666 less the umask; an existing one passes on its permission bits, for
  // instance 0600, as the rename puts a new inode in its place.
  mode_t mode = 0666;
  struct stat old;
  if (::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(old.st_mode)) {
      return rpc_error(proto::kInvalidParams, resolved->normalized + " is a folder");
    }
    if (S_ISLNK(old.st_mode)) return RootDir::outside(resolved->normalized);
    mode = old.st_mode & 07777;
  }
  // A name of its own per write: two writes of one file never share a temporary file, and
  // O_EXCL with O_NOFOLLOW refuses anything planted under that name.
  std::string temp;
  base::UniqueFd out;
  for (int attempt = 0; attempt < 8 && !out; ++attempt) {
    temp = "." + name + "." + random_suffix() + ".wendro-tmp";
    out.reset(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       mode));
    // Only a name already taken is worth another suffix; after eight such tries the write gives up
    // with EEXIST.
    if (!out && errno != EEXIST) return io_error_to_rpc(errno);
  }
  if (!out) return io_error_to_rpc(EEXIST);
  if (mode != 0666) ::fchmod(out.get(), mode);  // the old file's mode, whatever the umask
  if (!write_all(out.get(), bytes)) {
    // Saved because unlinkat may overwrite errno.
    int err = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    return io_error_to_rpc(err);
  }
  out.reset();
  // Until here the old file is untouched. Both names lie in one folder, so the rename swaps the
  // content in one step: a reader finds either the old content or the whole new one.
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    int err = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    return io_error_to_rpc(err);
  }
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return io_error_to_rpc(errno);
  return entry_value(resolved->normalized, st);
}

proto::RpcResult fs_mkdir(const std::string& root_path, const std::string& path) {
  auto root = RootDir::open(root_path);
  if (!root) return std::move(root).error();
  auto resolved = root->resolve(path, false);
  if (!resolved) return std::move(resolved).error();
  if (resolved->rel.empty()) return io_error_to_rpc(EEXIST);
  std::string name;
  auto parent = root->open_parent(resolved.value(), name);
  if (!parent) return std::move(parent).error();
  // An existing name is left to the kernel's own EEXIST. Only the last folder is made: "a/b"
  // without "a" is refused before this.
  if (::mkdirat(parent.value().get(), name.c_str(), 0777) != 0) return io_error_to_rpc(errno);
  struct stat st;
  if (::fstatat(parent.value().get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return io_error_to_rpc(errno);
  }
  return entry_value(resolved->normalized, st);
}

proto::RpcResult fs_rename(const std::string& root_path, const std::string& from,
                           const std::string& to) {
  auto source = resolve_movable(root_path, from, "rename");
  if (!source) return std::move(source).error();
  const RootDir& root = source->root;
  auto target = root.resolve(to, false);
  if (!target) return std::move(target).error();
  struct stat existing;
  // An early answer for a taken name, quoting `to` as the caller wrote it.
  if (target->rel.empty() || ::stat(target->abs.c_str(), &existing) == 0) {
    return rpc_error(proto::kInvalidParams, to + " already exists");
  }
  std::string from_name, to_name;
  auto from_dir = root.open_parent(source->path, from_name);
  if (!from_dir) return std::move(from_dir).error();
  auto to_dir = root.open_parent(target.value(), to_name);
  if (!to_dir) return std::move(to_dir).error();
  // RENAME_NOREPLACE lets the kernel refuse a target that appeared since the stat above, so
  // nothing gets overwritten.
  if (::renameat2(from_dir.value().get(), from_name.c_str(), to_dir.value().get(),
                  to_name.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return rpc_error(proto::kInvalidParams, to + " already exists");
    return io_error_to_rpc(errno);
  }
  struct stat st;
  if (::fstatat(to_dir.value().get(), to_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return io_error_to_rpc(errno);
  }
  return entry_value(target->normalized, st);
}

proto::RpcResult fs_delete(const std::string& root_path, const std::string& path) {
  auto entry = resolve_movable(root_path, path, "delete");
  if (!entry) return std::move(entry).error();
  std::string name;
  auto parent = entry->root.open_parent(entry->path, name);
  if (!parent) return std::move(parent).error();
  struct stat st;
  if (::fstatat(parent.value().get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return io_error_to_rpc(errno);
  }
  // Resolving has followed the links, so one found here took the entry's place afterwards.
  if (S_ISLNK(st.st_mode)) return RootDir::outside(entry->path.normalized);
  if (int err = remove_tree_at(parent.value().get(), name)) return io_error_to_rpc(err);
  return json(true);
}

proto::RpcResult fs_resolve(const std::string& root_path, const std::string& path) {
  auto root = RootDir::open(root_path);
  if (!root) return std::move(root).error();
  auto resolved = root->resolve(path, true);
  if (!resolved) return std::move(resolved).error();
  // The reply must be UTF-8, and a lossily converted path would name a different file, so this one
  // is refused instead.
  if (!proto::is_valid_utf8(resolved->abs)) {
    return rpc_error(proto::kInternalError, "path contains invalid UTF-8 characters");
  }
  return json{{"path", resolved->abs}};
}

}  // namespace wendro::daemon::services
