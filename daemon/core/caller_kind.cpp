/*
 * Guards that return nothing when the caller may go on and a ready error reply when not.
 */
#include "daemon/core/caller_kind.hpp"

namespace wendro::daemon::core {

std::optional<proto::RpcError> require_shell(const CallerKind& caller) {
  if (caller.is_shell()) return std::nullopt;
  return proto::rpc_error(proto::kForbiddenCaller,
                          "only the shell can create apps (this needs a real user action)");
}

std::optional<proto::RpcError> require_frame(const CallerKind& caller) {
  // The shell passes here too, so whatever passes require_shell also passes this one.
  if (caller.is_shell() || caller.is_frame()) return std::nullopt;
  return proto::rpc_error(proto::kForbiddenCaller,
                          "only the OS frame can change apps (this needs a real user action)");
}

}  // namespace wendro::daemon::core
