#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace wendro::daemon::core {

/// Token counters of one model call or of a sum.
struct Tokens {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_write = 0;
  bool operator==(const Tokens&) const = default;
};

/// The running account of what the model backends have cost.
struct UsageInfo {
  std::string backend;
  std::string model;
  std::uint64_t calls = 0;
  Tokens tokens;
  double cost_usd = 0;
  std::optional<Tokens> last;
  std::optional<nlohmann::json> limits;  ///< kept exactly as the backend reported it
  std::optional<std::uint64_t> limits_at;
  bool operator==(const UsageInfo&) const = default;
};

/// Reads `usage.json`. Any fault fails the whole read.
base::Result<UsageInfo> parse_usage_info(std::string_view text);
/// The text of `usage.json`: pretty, keys in field order, absent optional fields left out.
std::string render_usage(const UsageInfo& usage);
/// The record as `usage.get` and the `usage` event send it.
nlohmann::json usage_to_value(const UsageInfo& usage);

}  // namespace wendro::daemon::core

#include "proto/record_reader.hpp"

template <>
struct wendro::proto::json_read::RecordTraits<wendro::daemon::core::Tokens> {
  using T = wendro::daemon::core::Tokens;
  static constexpr std::string_view kName = "Tokens";
  static constexpr auto kFields =
      std::tuple{required("input", &T::input), required("output", &T::output),
                 required("cache_read", &T::cache_read), required("cache_write", &T::cache_write)};
};

template <>
struct wendro::proto::json_read::RecordTraits<wendro::daemon::core::UsageInfo> {
  using T = wendro::daemon::core::UsageInfo;
  static constexpr std::string_view kName = "UsageInfo";
  static constexpr auto kFields = std::tuple{
      required("backend", &T::backend),   required("model", &T::model),
      required("calls", &T::calls),       required("tokens", &T::tokens),
      required("cost_usd", &T::cost_usd), optional("last", &T::last),
      optional("limits", &T::limits),     optional("limits_at", &T::limits_at)};
};
