/*
 * Decides from a file name alone whether it is a migration, and takes its version from the leading
 * number. Names that don't fit give none, not an error.
 */
#include "daemon/services/migration_name.hpp"

#include <charconv>
#include <system_error>

#include "proto/unicode.hpp"

namespace wendro::daemon::services {
namespace {

std::optional<std::int64_t> read_version(std::string_view text) {
  // std::from_chars does not accept a leading "+", so it is removed first.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for 64 bits ends here, so such a file is not a migration.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Migration> migration_from_file_name(std::string_view file_name,
                                                  const std::string& folder) {
  std::size_t dot = file_name.rfind('.');
  // A name whose only dot leads it (".sql") has no extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  if (file_name.substr(dot + 1) != "sql") return std::nullopt;
  std::string_view stem = file_name.substr(0, dot);
  // "0003_add_tags" gives "0003", read as 3. A stem with neither "_" nor ".", such as "7", is used
  // whole.
  std::string_view version_part = stem.substr(0, stem.find_first_of("_."));
  auto version = read_version(version_part);
  if (!version) return std::nullopt;
  if (!proto::is_valid_utf8(file_name)) return std::nullopt;
  return Migration{*version, std::string(stem), folder + "/" + std::string(file_name)};
}

}  // namespace wendro::daemon::services
