// The request reader parses JSON itself (it must see repeated keys, the nesting limit and
// positions): on every text it must agree with the JSON library, short of the refusals only it
// makes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proto/record_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The library takes a NUL byte for the end of its input; nothing to compare there.
  if (text.find('\0') != std::string_view::npos) return 0;
  auto ours = wendro::proto::json_read::read_text<nlohmann::json>(text);
  const nlohmann::json theirs = nlohmann::json::parse(text, nullptr, false);
  if (ours) {
    if (theirs.is_discarded() || *ours != theirs) std::abort();
    return 0;
  }
  const std::string& fault = ours.error().message();
  const bool only_ours = fault.starts_with("recursion limit exceeded") ||
                         fault.starts_with("number out of range");
  if (!theirs.is_discarded() && !only_ours) std::abort();
  return 0;
}
