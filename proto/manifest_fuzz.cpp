// manifest.toml comes from packages a model wrote: parsing and checking any text must end in a
// manifest or an error, and a manifest that passes the checks has a safe id and entry.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proto/manifest.hpp"
#include "proto/manifest_helpers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = wendro::proto::parse_manifest_str(text);
  if (!manifest) return 0;
  if (wendro::proto::validate_manifest(*manifest)) {
    if (!wendro::proto::is_valid_app_id(manifest->id)) std::abort();
    if (!wendro::proto::check_package_path(manifest->entry)) std::abort();
  }
  (void)wendro::proto::bump_version(manifest->version);
  (void)wendro::proto::manifest_opens(*manifest, manifest->name, manifest->sdk);
  return 0;
}
