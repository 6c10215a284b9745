#include "wayland-filter/registry_filter.hpp"

#include "wayland-filter/allowed_globals.hpp"
#include "wayland-filter/wire.hpp"

namespace wendro::wayland_filter {
namespace {

Decision forward() { return {}; }
Decision drop() { return {Decision::Action::kDrop, {}, {}}; }

Decision refuse(std::uint32_t object, std::uint32_t code, const std::string& text) {
  return {Decision::Action::kRefuse, display_error(object, code, text), text};
}

/// An interface name as the client sent it, fit to quote in the error it gets and in our log:
/// any bytes may come, but the error must stay one message the client can read, and the log
/// one line per refusal.
std::string quoted_interface(std::string_view interface) {
  constexpr std::size_t kLongest = 256;
  std::string out;
  for (char c : interface.substr(0, kLongest)) out += c >= 0x20 && c < 0x7f ? c : '?';
  if (interface.size() > kLongest) out += "...";
  return out;
}

}  // namespace

Decision RegistryFilter::on_request(std::string_view message) {
  auto header = read_header(message);
  if (!header || !valid_size(header->size) || header->size != message.size()) {
    return refuse(kDisplayId, kErrorInvalidMethod, "malformed message");
  }
  ArgReader args(message.substr(kHeaderSize));

  if (header->object == kDisplayId && header->opcode == kDisplayGetRegistry) {
    auto id = args.uint();
    if (!id || !args.at_end()) {
      return refuse(kDisplayId, kErrorInvalidMethod,
                    "invalid arguments for wl_display@1.get_registry");
    }
    registries_.insert(*id);
    return forward();
  }

  if (registries_.count(header->object) == 0 || header->opcode != kRegistryBind) return forward();
  auto name = args.uint();
  auto interface = args.string();
  auto version = args.uint();
  auto id = args.uint();
  std::string where = "wl_registry@" + std::to_string(header->object);
  if (!name || !interface || !version || !id || !args.at_end()) {
    return refuse(header->object, kErrorInvalidMethod, "invalid arguments for " + where + ".bind");
  }
  // Worded as the compositor words a bind to a global that does not exist: a hidden global
  // looks to the client exactly like none.
  if (shown_.count(*name) == 0 || !global_allowed(*interface)) {
    return refuse(header->object, kErrorInvalidObject,
                  "invalid global " + quoted_interface(*interface) + " (" +
                      std::to_string(*name) + ")");
  }
  // Refused here rather than left to the compositor: every bind that passes is noted once per
  // interface and version, and a client must not make that list grow without end.
  std::uint32_t have = shown_.at(*name);
  if (*version == 0 || *version > have) {
    return refuse(header->object, kErrorInvalidObject,
                  "invalid version for global " + quoted_interface(*interface) + " (" +
                      std::to_string(*name) + "): have " + std::to_string(have) + ", wanted " +
                      std::to_string(*version));
  }
  return {Decision::Action::kForward, {},
          std::string(*interface) + " version " + std::to_string(*version)};
}

Decision RegistryFilter::on_event(std::string_view message) {
  auto header = read_header(message);
  if (!header || registries_.count(header->object) == 0) return forward();
  ArgReader args(message.substr(kHeaderSize));
  if (header->opcode == kRegistryGlobal) {
    auto name = args.uint();
    auto interface = args.string();
    auto version = args.uint();
    if (!name || !interface || !version || !args.at_end()) return drop();
    if (!global_allowed(*interface)) return drop();
    shown_[*name] = *version;
    return forward();
  }
  if (header->opcode == kRegistryGlobalRemove) {
    auto name = args.uint();
    if (!name || !args.at_end() || shown_.count(*name) == 0) return drop();
    return forward();
  }
  return forward();
}

}  // namespace wendro::wayland_filter
