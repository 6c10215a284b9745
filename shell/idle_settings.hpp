#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

namespace wendro::shell {

/// The idle times of a settings object, in whole minutes.
struct IdleMinutes {
  std::uint32_t lock = 10;
  std::uint32_t screen_off = 15;
  bool operator==(const IdleMinutes&) const = default;
};

/// `lock_after_minutes` and `screen_off_after_minutes`: a non-negative JSON integer counts,
/// capped at 1440 (a day); anything else gives the default 10 or 15.
IdleMinutes idle_minutes_from(const nlohmann::json& settings);

}  // namespace wendro::shell
