#pragma once

#include <memory>

#include "daemon/core/app_session.hpp"
#include "proto/jsonrpc.hpp"

namespace wendro::daemon::core {

/// Who is on the other end of a connection. Decided once from the peer's program file, its uid
/// and (for the shell) its mount namespace; changed only by a successful `host.hello`.
struct CallerKind {
  enum class Kind { kShell, kApp, kFrame, kOther };
  Kind kind = Kind::kOther;
  std::shared_ptr<const AppSession> session;  ///< set for kApp only
  int pid = 0;  ///< the peer's process, as the daemon sees it; 0 when unknown

  static CallerKind shell() { return {Kind::kShell, nullptr, 0}; }
  static CallerKind frame() { return {Kind::kFrame, nullptr, 0}; }
  static CallerKind other() { return {Kind::kOther, nullptr, 0}; }
  static CallerKind app(std::shared_ptr<const AppSession> s) {
    return {Kind::kApp, std::move(s), 0};
  }

  bool is_shell() const { return kind == Kind::kShell; }
  bool is_frame() const { return kind == Kind::kFrame; }
  bool is_app() const { return kind == Kind::kApp; }
};

/// Passes the shell only: -32003 "only the shell can create apps (this needs a real user
/// action)" for every other caller.
std::optional<proto::RpcError> require_shell(const CallerKind& caller);
/// Passes the shell and window frames: -32003 "only the OS frame can change apps (this needs a
/// real user action)" for apps and other processes.
std::optional<proto::RpcError> require_frame(const CallerKind& caller);

}  // namespace wendro::daemon::core
