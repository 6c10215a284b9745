// grants.json may be edited by hand or left half-written: any text reads as grants or as
// invalid, and what is read writes back to a text that reads the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "daemon/services/grants_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wendro::daemon::services;
  auto grants = parse_grants(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!grants) return 0;
  auto again = parse_grants(grants_text(*grants));
  if (!again || *again != *grants) std::abort();
  return 0;
}
