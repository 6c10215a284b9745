#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace wendro::host::system {

/// One field of a package's control data; a value over several lines keeps them joined by
/// "\n".
struct ControlField {
  std::string key;
  std::string value;
};

/// `dpkg-deb -f` output as fields.
std::vector<ControlField> parse_control_fields(std::string_view text);

/// The first field whose key matches, ASCII letter case ignored.
std::optional<std::string> find_field(const std::vector<ControlField>& fields,
                                      std::string_view key);

/// "Installed-Size" (kibibytes) as "512 KB", "2.0 MB", "3.0 GB"; unchanged when not a number.
std::string installed_size_text(std::string_view value);

/// The installed version from `dpkg-query -W -f=${Status}\t${Version}` output, or none.
std::optional<std::string> parse_installed_version(std::string_view output);
/// Runs dpkg-query for the package; none when it isn't installed or can't be asked.
std::optional<std::string> query_installed_version(const std::string& package);

/// The status line before an install.
std::string deb_status_markup(const std::optional<std::string>& installed,
                              const std::string& version);

/// The status line after a run, from its code, the window's whole log and the note; sets
/// `retry` when Install may be pressed again.
std::string deb_finish_markup(int code, std::string_view log, const std::string& note, bool& retry);

/// The package file copied when the window opens, into a folder only this user can open, so
/// what is shown is what gets installed. Removed with the value.
class PackageCopy {
 public:
  /// Opens `path` without following a link; it must be a regular file.
  static base::Result<PackageCopy> make(const std::string& path);
  PackageCopy(PackageCopy&& other) noexcept;
  PackageCopy& operator=(PackageCopy&&) = delete;
  ~PackageCopy();
  const std::string& path() const { return path_; }

 private:
  PackageCopy() = default;
  std::string folder_, path_;
};

}  // namespace wendro::host::system
