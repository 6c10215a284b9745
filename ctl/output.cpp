#include "ctl/output.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "proto/jsonrpc.hpp"

namespace wendro::ctl {

std::string pretty_result(const nlohmann::json& result) {
  // Strings that came from the daemon are valid UTF-8; replacing keeps a stray byte from
  // hiding the whole result.
  return result.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

base::Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error(proto::os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace wendro::ctl
