#pragma once

// For the memory figures only: web contexts whose web processes believe they are short of
// memory, so that the engine keeps collecting garbage and dropping caches (its memory-pressure
// handling) and what is left is memory something still holds.

#include <webkit2/webkit2.h>

#include <cstdlib>

namespace wendro::bench {

/// The environment variable that turns it on, with the pretended limit in MiB as its value.
inline constexpr const char* kMemoryLimitVariable = "SHELL_BENCH_MEMORY_LIMIT_MB";

/// A new web context under pretended memory pressure when the variable is set, else none.
inline WebKitWebContext* pressured_web_context() {
  const char* limit = std::getenv(kMemoryLimitVariable);
  if (!limit || std::atoi(limit) <= 0) return nullptr;
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, static_cast<guint>(std::atoi(limit)));
  // Under both thresholds a web process is always "critical": each poll collects and purges.
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.1);
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.2);
  webkit_memory_pressure_settings_set_poll_interval(settings, 1.0);
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", settings, nullptr));
  webkit_memory_pressure_settings_free(settings);
  return context;
}

}  // namespace wendro::bench
