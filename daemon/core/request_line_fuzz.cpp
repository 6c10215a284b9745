// libFuzzer target: a connection's input as the daemon reads it. The bytes are cut into reads
// by their first byte, split into lines, and every valid line is read as a request and its
// params as each record the dispatcher reads, and as the settings and usage records.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "daemon/core/line_reader.hpp"
#include "daemon/core/settings_record.hpp"
#include "daemon/core/usage_info.hpp"
#include "proto/jsonrpc.hpp"
#include "proto/params.hpp"

namespace {

using namespace wendro;

void read_line(std::string_view line) {
  auto request = proto::read_request(line);
  (void)daemon::core::parse_settings(line);
  (void)daemon::core::parse_usage_info(line);
  if (!request) return;
  const auto& params = request.value().params;
  (void)proto::read_params<proto::LaunchParams>(params);
  (void)proto::read_params<proto::GenerateParams>(params);
  (void)proto::read_params<proto::MutateParams>(params);
  (void)proto::read_params<proto::JobParams>(params);
  (void)proto::read_params<proto::AppRef>(params);
  (void)proto::read_params<proto::RollbackParams>(params);
  (void)proto::read_params<proto::DecideParams>(params);
  (void)proto::read_params<proto::FetchParams>(params);
  (void)daemon::core::settings_from_value(params);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t step = 1 + data[0] % 64;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  daemon::core::LineReader reader;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    reader.feed(bytes.substr(at, step));
    while (auto line = reader.next()) {
      if (line->valid_utf8) read_line(line->text);
    }
  }
  if (auto last = reader.finish()) {
    if (last->valid_utf8) read_line(last->text);
  }
  return 0;
}
