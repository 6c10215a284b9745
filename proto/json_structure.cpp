#include "proto/json_structure.hpp"

#include <cstring>

namespace wendro::proto::json_read {

std::optional<std::size_t> structure_passes(std::string_view text, std::size_t limit) {
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t count = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (++count > limit) return i;
    if (c != '"') continue;
    // The closing quote is the first one after an even run of backslashes. A run never holds
    // a quote, so looking back over it costs each byte once in all.
    std::size_t from = i + 1;
    for (;;) {
      const void* found = from < size ? std::memchr(data + from, '"', size - from) : nullptr;
      if (!found) return std::nullopt;  // an unterminated string: the reader refuses it
      const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(found) - data);
      std::size_t run = quote;
      while (run > i + 1 && data[run - 1] == '\\') --run;
      if ((quote - run) % 2 == 0) {
        i = quote;
        break;
      }
      from = quote + 1;
    }
    if (++count > limit) return i;
  }
  return std::nullopt;
}

}  // namespace wendro::proto::json_read
