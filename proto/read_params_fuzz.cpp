// A request's params, already parsed, read into every parameter record: any value must give a
// record or an error, never a crash.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "proto/params.hpp"

namespace {

template <class... R>
void read_all(const nlohmann::json& params) {
  ((void)wendro::proto::read_params<R>(params), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json params = nlohmann::json::parse(text, nullptr, false);
  if (params.is_discarded()) return 0;
  using namespace wendro::proto;
  read_all<LaunchParams, GenerateParams, JobParams, DecideParams, FetchParams, MutateParams,
           AppRef, RollbackParams, OutputConfig, Mode>(params);
  (void)json_read::read_value<std::vector<OutputConfig>>(params);
  return 0;
}
