// The text rules fed by user typing and outside programs: the app id made from any text obeys
// the id rule, and the content type and apt listing readers take any bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proto/content_type.hpp"
#include "proto/manifest.hpp"
#include "proto/manifest_helpers.hpp"
#include "proto/upgradable.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string slug = wendro::proto::app_slug(text);
  if (!wendro::proto::is_valid_app_id(slug) || slug.size() > 40 || slug.back() == '-') {
    std::abort();
  }
  (void)wendro::proto::mime_essence(wendro::proto::content_type_for_path(text));
  (void)wendro::proto::parse_upgradable_output(text);
  (void)wendro::proto::check_package_path(text);
  return 0;
}
