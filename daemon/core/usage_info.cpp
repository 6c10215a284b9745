#include "daemon/core/usage_info.hpp"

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

}  // namespace

std::string render_usage(const UsageInfo& u) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["backend"] = u.backend;
  out["model"] = u.model;
  out["calls"] = u.calls;
  out["tokens"] = tokens_json<nlohmann::ordered_json>(u.tokens);
  out["cost_usd"] = u.cost_usd;
  if (u.last) out["last"] = tokens_json<nlohmann::ordered_json>(*u.last);
  if (u.limits) out["limits"] = nlohmann::ordered_json::parse(u.limits->dump());
  if (u.limits_at) out["limits_at"] = *u.limits_at;
  return out.dump(2);
}

nlohmann::json usage_to_value(const UsageInfo& u) {
  nlohmann::json out = nlohmann::json::object();
  out["backend"] = u.backend;
  out["model"] = u.model;
  out["calls"] = u.calls;
  out["tokens"] = tokens_json<nlohmann::json>(u.tokens);
  out["cost_usd"] = u.cost_usd;
  if (u.last) out["last"] = tokens_json<nlohmann::json>(*u.last);
  if (u.limits) out["limits"] = *u.limits;
  if (u.limits_at) out["limits_at"] = *u.limits_at;
  return out;
}

}  // namespace wendro::daemon::core

namespace wendro::daemon::core {

base::Result<UsageInfo> parse_usage_info(std::string_view text) {
  return proto::json_read::read_text<UsageInfo>(text);
}

}  // namespace wendro::daemon::core
