/*
 * Carries out one storage call on an app's database and turns the outcome into an RPC result.
 * storage_method first picks out the SQL parameters, then opens the database, and after that
 * compares the method name with its branches. Because the open comes first, a database that cannot
 * be opened gives an internal error even for an unknown method name. Within a branch, a bad
 * argument is reported by string_param before the app_db function is called.
 */
#include "daemon/services/storage_methods.hpp"

#include "daemon/services/app_db.hpp"
#include "daemon/services/sdk_dispatch.hpp"

namespace wendro::daemon::services {
namespace {

using nlohmann::json;
using proto::rpc_error;

proto::RpcError internal(const base::Error& error) {
  return rpc_error(proto::kInternalError, error.message());
}

}  // namespace

proto::RpcResult storage_method(const std::string& data_dir, const std::string& method,
                                const json& params) {
  json sql_params = json::array();
  if (method == "storage.sql") {
    // Read before the database is opened, as the SDK documents it.
    if (params.is_object()) {
      auto it = params.find("params");
      // Anything but an array is passed over, so a params value of 5 runs the SQL with an empty
      // parameter list instead of failing.
      if (it != params.end() && it->is_array()) sql_params = *it;
    }
  }
  auto db = open_app_db(data_dir);
  if (!db) return internal(db.error());

  if (method == "storage.get") {
    auto key = string_param(params, "key");
    if (!key) return std::move(key).error();
    auto value = kv_get(*db, key.value());
    if (!value) return internal(value.error());
    return std::move(value).value();
  }
  if (method == "storage.set") {
    auto key = string_param(params, "key");
    if (!key) return std::move(key).error();
    // A call without a value stores JSON null under the key.
    json value = nullptr;
    if (auto it = params.find("value"); it != params.end()) value = *it;
    auto stored = kv_set(*db, key.value(), value);
    if (!stored) return internal(stored.error());
    return json(true);
  }
  if (method == "storage.keys") {
    // A missing prefix, or one that isn't a string, stays empty, which is also how storage_summary
    // asks for the keys of the whole database.
    std::string prefix;
    if (params.is_object()) {
      auto it = params.find("prefix");
      if (it != params.end() && it->is_string()) prefix = it->get<std::string>();
    }
    auto keys = kv_keys(*db, prefix);
    if (!keys) return internal(keys.error());
    return json(*keys);
  }
  if (method == "storage.delete") {
    auto key = string_param(params, "key");
    if (!key) return std::move(key).error();
    auto removed = kv_delete(*db, key.value());
    if (!removed) return internal(removed.error());
    return json(*removed);
  }
  if (method == "storage.sql") {
    auto sql = string_param(params, "sql");
    if (!sql) return std::move(sql).error();
    auto result = sql_exec(*db, sql.value(), sql_params);
    if (!result) {
      // The app's SQL was fine when the disk was not: that is the daemon's failure to report.
      auto code = db->storage_failed() ? proto::kInternalError : proto::kInvalidParams;
      return rpc_error(code, result.error().to_string());
    }
    return std::move(result).value();
  }
  return rpc_error(proto::kMethodNotFound, "no method " + method);
}

}  // namespace wendro::daemon::services
