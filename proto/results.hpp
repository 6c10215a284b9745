#pragma once

// Result records and their conversion into a reply's `result` value. Every object of a result
// is held in nlohmann::json, whose objects keep their keys in ascending byte order, so the wire
// shows them sorted at every depth; fields absent are left out, never written as null.
//
// A record of another folder joins by declaring, in its own namespace,
//   base::Result<nlohmann::json> to_value(const MyRecord&);
// which `result_value` finds by argument-dependent lookup (for the record and for vectors of it).

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "proto/jsonrpc.hpp"
#include "proto/project_version.hpp"

namespace wendro::proto {

/// The reply of `ping`.
struct PingResult {
  bool pong = true;
  std::string version = std::string(kProjectVersion);
  std::uint32_t protocol = 1;
  std::uint32_t pid = 0;
};

/// The reply of `apps.launch`.
struct LaunchResult {
  std::string id;
  std::uint32_t pid = 0;
};

/// One element of the reply of `apps.sync_stock`.
struct StockSyncEntry {
  std::string id;
  std::string result;
};

base::Result<nlohmann::json> to_value(const PingResult& result);
base::Result<nlohmann::json> to_value(const LaunchResult& result);
base::Result<nlohmann::json> to_value(const StockSyncEntry& entry);
/// A text list (the reply of `apps.sandbox`) as an array of strings.
base::Result<nlohmann::json> to_value(const std::vector<std::string>& texts);

/// A file path as a JSON string: "path contains invalid UTF-8 characters" when it can't be.
base::Result<nlohmann::json> path_value(const std::string& path);

/// A finite double as a JSON number; not a number or infinite becomes null.
nlohmann::json double_value(double value);

template <class T>
base::Result<nlohmann::json> to_value(const std::vector<T>& list) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& element : list) {
    WENDRO_TRY_ASSIGN(auto value, to_value(element));
    array.push_back(std::move(value));
  }
  return array;
}

/// The `result` value of a reply, or -32603 with the writer's error text.
template <class T>
RpcResult result_value(const T& record) {
  auto value = to_value(record);
  if (!value) return rpc_error(kInternalError, value.error().message());
  return std::move(value).value();
}

}  // namespace wendro::proto
