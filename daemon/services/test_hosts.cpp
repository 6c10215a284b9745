/*
 * Looks a token up in a JSON table on disk and builds a host entry from the object found there;
 * without WENDRO_TEST_HOOKS the body is reduced to returning none.
 */
#include "daemon/services/test_hosts.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/file_io.hpp"

namespace wendro::daemon::services {

std::optional<core::HostEntry> test_host_entry(const std::string& token) {
#ifdef WENDRO_TEST_HOOKS
  const char* path = std::getenv("WENDRO_TEST_HOST_TABLE");
  if (!path || !*path || token.empty()) return std::nullopt;
  auto text = base::read_file(path);
  if (!text) return std::nullopt;
  // With exceptions off, broken JSON gives a discarded value, which fails the is_object check
  // below.
  nlohmann::json table = nlohmann::json::parse(*text, nullptr, false);
  if (!table.is_object() || !table.contains(token) || !table[token].is_object()) {
    return std::nullopt;
  }
  const nlohmann::json& e = table[token];
  core::HostEntry entry;
  std::string kind = e.value("kind", "app");
  // An unknown or missing kind counts as an app, and a preview without a job number gets job 1.
  entry.kind = kind == "test"      ? core::HostKind::test()
               : kind == "preview" ? core::HostKind::preview(e.value("job", 1))
                                   : core::HostKind::app();
  entry.app_id = e.value("app_id", "");
  entry.package_dir = e.value("package_dir", "");
  entry.data_folder = e.value("data_folder", "");
  entry.builtin = e.value("builtin", false);
  return entry;
#else
  (void)token;
  return std::nullopt;
#endif
}

}  // namespace wendro::daemon::services
