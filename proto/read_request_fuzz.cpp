// Request lines from anyone who can reach the socket: the reader must refuse or accept every
// line without crashing, and what it accepts must survive being written back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proto/jsonrpc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto request = wendro::proto::read_request(line);
  if (request) {
    const nlohmann::json id = request->id.value_or(nullptr);
    const std::string reply =
        wendro::proto::write_response(wendro::proto::response_ok(id, request->params));
    // Every text the reader accepts is UTF-8, so the reply can always be written, and it reads
    // back as a reply with the same id.
    if (reply.empty()) std::abort();
    auto back = wendro::proto::read_response(reply);
    if (!back || back->id != id) std::abort();
    (void)wendro::proto::write_request(*request);
  }
  (void)wendro::proto::read_response(line);
  return 0;
}
