#include "daemon/services/stock_manifest.hpp"

#include <filesystem>
#include <system_error>

#include "daemon/registry/registry_manifest.hpp"

namespace wendro::daemon::services {

std::optional<proto::Manifest> stock_manifest(const std::optional<std::string>& folder,
                                              const proto::Manifest& at_hand) {
  if (!folder) return at_hand;
  if (auto stock = registry::read_stock_manifest(*folder)) return stock;
  // An imported stock app keeps its history in the folder; when its stock branch cannot be
  // read the app's own (possibly changed) manifest must not stand in for it.
  std::error_code ec;
  // Anything but a plain "not there" (including a failed look) counts as a repository.
  if (std::filesystem::symlink_status(*folder + "/.git", ec).type() !=
      std::filesystem::file_type::not_found) {
    return std::nullopt;
  }
  return at_hand;
}

base::Result<proto::Manifest> session_manifest(const std::string& package_dir, bool builtin) {
  WENDRO_TRY_ASSIGN(proto::Manifest manifest, registry::load_package_manifest(package_dir));
  if (!builtin) return manifest;
  auto stock = stock_manifest(package_dir, manifest);
  if (!stock || stock->permissions.files != "documents") manifest.permissions.files = "own";
  manifest.permissions.system = manifest.permissions.system && stock && stock->permissions.system;
  return manifest;
}

}  // namespace wendro::daemon::services
