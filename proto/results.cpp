/*
 * Builds the JSON values that replies carry; the record and list overloads report no error of
 * their own and return base::Result so that they fit the same `result_value` call as converters
 * that can fail.
 */
#include "proto/results.hpp"

#include <cmath>

#include "proto/unicode.hpp"

namespace wendro::proto {

base::Result<nlohmann::json> to_value(const PingResult& result) {
  return nlohmann::json{{"pong", result.pong},
                        {"version", result.version},
                        {"protocol", result.protocol},
                        {"pid", result.pid}};
}

base::Result<nlohmann::json> to_value(const LaunchResult& result) {
  return nlohmann::json{{"id", result.id}, {"pid", result.pid}};
}

base::Result<nlohmann::json> to_value(const StockSyncEntry& entry) {
  return nlohmann::json{{"id", entry.id}, {"result", entry.result}};
}

base::Result<nlohmann::json> to_value(const std::vector<std::string>& texts) {
  // Made an array up front, so an empty list gives []; a default-constructed json would be null.
  nlohmann::json array = nlohmann::json::array();
  for (const auto& text : texts) array.push_back(text);
  return array;
}

base::Result<nlohmann::json> path_value(const std::string& path) {
  // nlohmann::json stores any bytes as a string and by default throws only when dumped, so bad
  // bytes are turned into an error here.
  if (!is_valid_utf8(path)) return base::Error("path contains invalid UTF-8 characters");
  return nlohmann::json(path);
}

nlohmann::json double_value(double value) {
  // JSON has no literal for NaN or the infinities.
  if (!std::isfinite(value)) return nullptr;
  return value;
}

}  // namespace wendro::proto
