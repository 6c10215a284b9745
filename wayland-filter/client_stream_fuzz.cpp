// Any bytes from a sandboxed client, interleaved with any events from the compositor, framed as
// the relay frames them and given to the registry filter: it never crashes, never reads past
// the message it was given, never lets a bind to a global the client was not shown reach the
// compositor, and every refusal it answers with is a wl_display.error the client can read.
//
// The input is a run of records: a byte whose low bit says which side sends (0: the client,
// 1: the compositor), two bytes (little-endian) of length, then that many bytes of the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "wayland-filter/allowed_globals.hpp"
#include "wayland-filter/registry_filter.hpp"
#include "wayland-filter/wire.hpp"

namespace {

using namespace wendro::wayland_filter;

void check(bool ok) {
  if (!ok) std::abort();
}

/// What the client has seen so far, kept apart from the filter's own bookkeeping: the registry
/// objects it made and the globals whose announcement reached it, with their versions.
struct ClientView {
  std::set<std::uint32_t> registries;
  std::map<std::uint32_t, std::uint32_t> shown;
};

void check_refusal(const Decision& d) {
  auto header = read_header(d.error);
  check(header && valid_size(header->size) && header->size == d.error.size());
  check(header->object == kDisplayId && header->opcode == kDisplayError);
  ArgReader args(std::string_view(d.error).substr(kHeaderSize));
  auto object = args.uint();
  auto code = args.uint();
  auto text = args.string();
  check(object && code && text && args.at_end());
  check(*code == kErrorInvalidObject || *code == kErrorInvalidMethod);
  // The text goes to our log as part of one line.
  check(!d.log.empty() && d.log.find('\n') == std::string::npos);
}

void note_request(ClientView& view, const Header& header, std::string_view message) {
  ArgReader args(message.substr(kHeaderSize));
  if (header.object == kDisplayId && header.opcode == kDisplayGetRegistry) {
    if (auto id = args.uint()) view.registries.insert(*id);
    return;
  }
  if (view.registries.count(header.object) == 0 || header.opcode != kRegistryBind) return;
  auto name = args.uint();
  auto interface = args.string();
  auto version = args.uint();
  check(name && interface && version && args.uint() && args.at_end());
  check(view.shown.count(*name) == 1 && global_allowed(*interface));
  check(*version >= 1 && *version <= view.shown[*name]);
  check(interface->find('\n') == std::string_view::npos);
}

void note_event(ClientView& view, const Header& header, std::string_view message) {
  if (view.registries.count(header.object) == 0 || header.opcode != kRegistryGlobal) return;
  ArgReader args(message.substr(kHeaderSize));
  auto name = args.uint();
  auto interface = args.string();
  auto version = args.uint();
  check(name && interface && version && args.at_end() && global_allowed(*interface));
  view.shown[*name] = *version;
}

/// Gives the filter the whole messages at the start of `stream`, each in a buffer of its own
/// exact size, and drops them from it. False once the client is cut off.
bool pass(RegistryFilter& filter, ClientView& view, bool from_client, std::string& stream) {
  std::size_t used = 0;
  while (auto header = read_header(std::string_view(stream).substr(used))) {
    if (!valid_size(header->size)) {
      if (!from_client) return false;
      auto alone = std::make_unique<char[]>(kHeaderSize);
      std::memcpy(alone.get(), stream.data() + used, kHeaderSize);
      Decision d = filter.on_request({alone.get(), kHeaderSize});
      check(d.action == Decision::Action::kRefuse);
      check_refusal(d);
      return false;
    }
    if (stream.size() - used < header->size) break;
    auto copy = std::make_unique<char[]>(header->size);
    std::memcpy(copy.get(), stream.data() + used, header->size);
    std::string_view message(copy.get(), header->size);
    used += header->size;
    Decision d = from_client ? filter.on_request(message) : filter.on_event(message);
    if (d.action == Decision::Action::kRefuse) {
      check(from_client);
      check_refusal(d);
      return false;
    }
    if (d.action == Decision::Action::kDrop) {
      // Only announcements of globals on a registry are ever held back.
      check(!from_client && view.registries.count(header->object) == 1);
      continue;
    }
    if (from_client) {
      note_request(view, *header, message);
    } else {
      note_event(view, *header, message);
    }
    check(d.log.find('\n') == std::string::npos);
  }
  stream.erase(0, used);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RegistryFilter filter;
  ClientView view;
  std::string up, down;
  std::size_t at = 0;
  while (at + 3 <= size) {
    bool from_client = (data[at] & 1) == 0;
    std::size_t length = data[at + 1] | (std::size_t{data[at + 2]} << 8);
    at += 3;
    length = std::min(length, size - at);
    std::string& stream = from_client ? up : down;
    stream.append(reinterpret_cast<const char*>(data + at), length);
    at += length;
    if (!pass(filter, view, from_client, stream)) break;
  }
  return 0;
}
