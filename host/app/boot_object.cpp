/*
 * Builds the JSON that the page starts with, and reads the flags out of the daemon's hello reply.
 * Reading is lenient: a value that is missing or of the wrong type falls back to its default.
 */
#include "host/app/boot_object.hpp"

namespace wendro::host::app {

using nlohmann::json;

json boot_object(const proto::Manifest& manifest, const std::optional<Intent>& intent,
                 bool connected) {
  json app = {{"id", manifest.id},
              {"name", manifest.name},
              {"version", manifest.version},
              {"icon", manifest.icon ? json(*manifest.icon) : json()}};
  return json{{"app", std::move(app)},
              {"intent", intent ? intent_value(*intent) : json()},
              {"connected", connected},
              {"sdk", 1}};
}

namespace {

// None covers three cases alike: not an object, no such key, or not a boolean.
std::optional<bool> flag(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace

HelloFlags hello_flags(const json& result) {
  HelloFlags flags;
  flags.builtin = flag(result, "builtin").value_or(true);
  flags.model_ready = flag(result, "model_ready").value_or(true);
  if (result.is_object()) {
    if (auto grants = result.find("grants"); grants != result.end()) {
      // A `clipboard` of 1 is no boolean, so it grants nothing.
      flags.clipboard = flag(*grants, "clipboard").value_or(false);
    }
  }
  return flags;
}

}  // namespace wendro::host::app
