/*
 * Stores one API key in a folder, looks it up again with the environment as fallback, and picks
 * the API's base address. Reader and writer share the path helper and the trimming. Writing builds
 * a complete temporary file first and renames it last, so a failure on the way leaves the former
 * key in place.
 */
#include "daemon/backends/api_key.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/file_io.hpp"
#include "daemon/backends/text_util.hpp"

namespace wendro::daemon::backends {
namespace {

std::string key_path(const std::string& folder) { return folder + "/api-key"; }

base::Status write_all(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // An interrupted write has taken no bytes, so the same view is tried again.
      if (errno == EINTR) continue;
      return base::errno_error("writing " + path, errno);
    }
    // A write may take less than asked: of 10 bytes with 4 written, the next pass sends the
    // remaining 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::optional<std::string> read_api_key(const std::string& folder) {
  if (auto text = base::read_file(key_path(folder)); text && is_valid_utf8(*text)) {
    std::string_view key = trim(*text);
    if (!key.empty()) return std::string(key);
  }
  if (auto env = env_text("ANTHROPIC_API_KEY"); env && !trim(*env).empty()) return env;
  return std::nullopt;
}

base::Status write_api_key(const std::string& folder, const std::optional<std::string>& key) {
  std::string path = key_path(folder);
  std::string_view trimmed = key ? trim(*key) : std::string_view();
  // A missing key and a blank one both arrive here as an empty view, so one branch removes for
  // both.
  if (trimmed.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return base::errno_error("removing " + path, errno);
    }
    return {};
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return base::Error(ec.message()).context("creating " + folder);
  // The temporary file is made afresh, so a leftover one with wider permission bits never
  // holds the key.
  std::string tmp = folder + "/api-key.tmp";
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
    return base::errno_error("removing " + tmp, errno);
  }
  // The mode counts only when the file is created, which O_EXCL enforces: a name that reappeared
  // since the unlink makes the open fail.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                  0600);
  if (fd < 0) return base::errno_error("opening " + tmp, errno);
  base::Status written = write_all(fd, trimmed, tmp);
  if (written && ::fsync(fd) != 0) written = base::errno_error("syncing " + tmp, errno);
  // Closed even after a failed write, to free the descriptor; an earlier error is kept over this
  // one.
  if (::close(fd) != 0 && written) written = base::errno_error("closing " + tmp, errno);
  // Both names lie in one folder, so the rename swaps the file in one step and a reader finds the
  // old key or the new one, whole.
  if (written && ::rename(tmp.c_str(), path.c_str()) != 0) {
    written = base::errno_error("renaming " + tmp + " to " + path, errno);
  }
  // A write cut short (a full disk) may have left part of the key in the temporary file.
  if (!written) ::unlink(tmp.c_str());
  return written;
}

std::string api_base_url() {
  if (auto base = env_text("WENDRO_API_BASE")) return *base;
  return kDefaultApiBase;
}

}  // namespace wendro::daemon::backends
