#include "shell/idle_settings.hpp"

#include <algorithm>

namespace wendro::shell {
namespace {

std::uint32_t minutes(const nlohmann::json& settings, const char* key, std::uint32_t fallback) {
  if (!settings.is_object()) return fallback;
  auto found = settings.find(key);
  if (found == settings.end() || !found->is_number_integer()) return fallback;
  if (!found->is_number_unsigned() && found->get<std::int64_t>() < 0) return fallback;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(found->get<std::uint64_t>(), 1440));
}

}  // namespace

IdleMinutes idle_minutes_from(const nlohmann::json& settings) {
  return {minutes(settings, "lock_after_minutes", 10),
          minutes(settings, "screen_off_after_minutes", 15)};
}

}  // namespace wendro::shell
