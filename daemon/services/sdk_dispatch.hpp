#pragma once

// The SDK dispatcher of app sessions: the rules every SDK call shares, then the method's
// handler.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "daemon/core/app_session.hpp"
#include "daemon/core/state.hpp"
#include "proto/jsonrpc.hpp"

namespace wendro::daemon::services {

/// True for the SDK's method names.
bool is_sdk_method(std::string_view method);

/// Answers one SDK call of an app session; runs on the blocking pool.
proto::RpcResult sdk_dispatch(const core::StatePtr& state, const core::AppSession& session,
                              const std::string& method, const nlohmann::json& params);

/// The member `name` of the params when it is a string, else -32602 "missing string param
/// {name}".
proto::RpcExpected<std::string> string_param(const nlohmann::json& params, std::string_view name);

/// An optional string member: its value, or `fallback` when absent or not a string.
std::string optional_string(const nlohmann::json& params, std::string_view name,
                            std::string fallback);

/// An optional non-negative integer member; none when absent or of another type.
std::optional<std::uint64_t> optional_count(const nlohmann::json& params, std::string_view name);

}  // namespace wendro::daemon::services
