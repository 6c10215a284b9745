#include "proto/params.hpp"

// The records and their readers are declared in the header; this file keeps the library's
// folder glob aware of the idea and gives the templates one place to be instantiated for the
// records every daemon build uses, so their code is compiled once.

namespace wendro::proto {

template RpcExpected<LaunchParams> read_params<LaunchParams>(const nlohmann::json&);
template RpcExpected<GenerateParams> read_params<GenerateParams>(const nlohmann::json&);
template RpcExpected<JobParams> read_params<JobParams>(const nlohmann::json&);
template RpcExpected<DecideParams> read_params<DecideParams>(const nlohmann::json&);
template RpcExpected<FetchParams> read_params<FetchParams>(const nlohmann::json&);
template RpcExpected<MutateParams> read_params<MutateParams>(const nlohmann::json&);
template RpcExpected<AppRef> read_params<AppRef>(const nlohmann::json&);
template RpcExpected<RollbackParams> read_params<RollbackParams>(const nlohmann::json&);
template RpcExpected<OutputConfig> read_params<OutputConfig>(const nlohmann::json&);

}  // namespace wendro::proto
