/*
 * Finds the package that provides a shell part. The lookup walks the app search path in order, and
 * the first folder with a loadable manifest wins, so a broken copy falls through to the next
 * folder. Safe mode uses the same walk but passes over the user's own folder.
 */
#include "shell/part_table.hpp"

#include <filesystem>

#include "proto/paths.hpp"
#include "shell/text_forms.hpp"

namespace wendro::shell {

std::optional<PartDescriptor> part_by_package(std::string_view package) {
  for (const PartDescriptor& part : kParts) {
    if (part.package == package) return part;
  }
  return std::nullopt;
}

base::Result<PartPackage> find_shell_part(std::string_view package, bool safe) {
  const std::vector<std::string> search = proto::apps_search_path();
  // Equal by path components, so "/a/apps/" and "/a//apps" name the same folder.
  const std::filesystem::path user_dir =
      std::filesystem::path(proto::user_apps_dir()).lexically_normal();
  for (const std::string& entry : search) {
    std::filesystem::path normal = std::filesystem::path(entry).lexically_normal();
    // Appending "" gives both sides a trailing slash, because lexical normalization keeps one that
    // is there: "/x/apps/" and "/x/apps" differ in the first comparison and match in the second.
    if (safe && (normal == user_dir || normal / "" == user_dir / "")) continue;
    const std::string directory = proto::join_path(entry, package);
    auto manifest = proto::load_manifest(directory);
    if (manifest) return PartPackage{directory, std::move(manifest).value()};
  }
  // The message lists the whole search path, including a folder that safe mode skipped.
  std::string listed = "[";
  for (std::size_t i = 0; i < search.size(); ++i) {
    if (i > 0) listed += ", ";
    listed += debug_quoted(search[i]);
  }
  listed += "]";
  return base::Error("no " + std::string(package) + " package" + (safe ? " (stock)" : "") +
                     " in " + listed);
}

std::int32_t clamp_size(std::int32_t value, std::int32_t low, std::int32_t high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

}  // namespace wendro::shell
