// Any page text: the reader and the permission table never crash or hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/ui_msg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto msg = wendro::shell::parse_ui_msg(text)) {
    (void)wendro::shell::may_send(msg->kind, "panel");
  }
  return 0;
}
