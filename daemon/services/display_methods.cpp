/*
 * Routes the four display methods to their handlers; another name gets a method-not-found error,
 * and since list, keep and revert take no params, whatever came with them is ignored.
 */
#include "daemon/services/display_methods.hpp"

#include "daemon/services/displays.hpp"

namespace wendro::daemon::services {

proto::RpcResult display_method(const core::StatePtr& state, const std::string& method,
                                const nlohmann::json& params) {
  if (method == "settings.displays") return list_displays(state);
  if (method == "settings.displays_apply") return apply_layout(state, params);
  if (method == "settings.displays_keep") return keep_layout(state);
  if (method == "settings.displays_revert") return revert_layout(state);
  return proto::rpc_error(proto::kMethodNotFound, "no method " + method);
}

}  // namespace wendro::daemon::services
