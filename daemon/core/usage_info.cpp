/*
 * Turns the usage account into JSON and back. Writing goes through one template, used with
 * ordered_json for the file and plain json for the RPC value. Reading is driven by the field table
 * in the header, so a required key renamed here must be renamed there too, or saved files stop
 * loading.
 */
#include "daemon/core/usage_info.hpp"

#include <type_traits>

namespace wendro::daemon::core {
namespace {

template <class Json>
Json tokens_json(const Tokens& t) {
  Json out = Json::object();
  out["input"] = t.input;
  out["output"] = t.output;
  out["cache_read"] = t.cache_read;
  out["cache_write"] = t.cache_write;
  return out;
}

// One member list for the usage file (ordered_json keeps this order) and for the RPC value.
template <class Json>
Json usage_json(const UsageInfo& u) {
  Json out = Json::object();
  out["backend"] = u.backend;
  out["model"] = u.model;
  out["calls"] = u.calls;
  out["tokens"] = tokens_json<Json>(u.tokens);
  out["cost_usd"] = u.cost_usd;
  if (u.last) out["last"] = tokens_json<Json>(*u.last);
  if (u.limits) {
    if constexpr (std::is_same_v<Json, nlohmann::json>) {
      out["limits"] = *u.limits;
    } else {
      // The report is held as plain json, a different type, so it is rebuilt from its text; its
      // object keys arrive in the sorted order plain json keeps.
      out["limits"] = Json::parse(u.limits->dump());
    }
  }
  if (u.limits_at) out["limits_at"] = *u.limits_at;
  return out;
}

}  // namespace

std::string render_usage(const UsageInfo& u) {
  return usage_json<nlohmann::ordered_json>(u).dump(2);
}

nlohmann::json usage_to_value(const UsageInfo& u) { return usage_json<nlohmann::json>(u); }

}  // namespace wendro::daemon::core

namespace wendro::daemon::core {

base::Result<UsageInfo> parse_usage_info(std::string_view text) {
  return proto::json_read::read_text<UsageInfo>(text);
}

}  // namespace wendro::daemon::core
