#include "daemon/registry/registry_paths.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "daemon/core/utf8.hpp"
#include "proto/paths.hpp"

namespace wendro::daemon::registry {
namespace {

std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  if (!p.empty() && p.front() == '/') out.push_back("/");
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    // "." inside a path is no component of its own (as path iterators see it), except first.
    if (!part.empty() && !(part == "." && !out.empty())) out.push_back(part);
    i = j + 1;
  }
  return out;
}

bool regular_file(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string join_path(std::string_view a, std::string_view b) { return proto::join_path(a, b); }

bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

std::string utf8_text(std::string_view path) { return core::utf8_lossy(path); }

std::string runtime_base_dir() { return proto::base_runtime_dir(); }

std::string daemon_socket_path() { return proto::socket_path(); }

std::string sdk_dir() {
  std::string dir = proto::resource_dir("WENDRO_SDK_DIR", proto::source_tree_dir("sdk"), "sdk");
  std::error_code ec;
  auto canonical = std::filesystem::canonical(dir, ec);
  return ec ? dir : canonical.string();
}

std::optional<std::string> find_cage() {
  for (const char* path : {"/usr/bin/cage", "/usr/local/bin/cage"}) {
    if (regular_file(path)) return std::string(path);
  }
  return std::nullopt;
}

bool sandbox_enabled() {
  const char* v = ::getenv("WENDRO_SANDBOX");
  if (!v || !core::valid_utf8(v)) return true;
  std::string_view value(v);
  return !(value == "0" || value == "false" || value == "off");
}

std::string sandbox_wayland_path() { return join_path(runtime_base_dir(), "wayland-0"); }

std::string session_wayland_socket() {
  const char* v = ::getenv("WAYLAND_DISPLAY");
  std::string display = (v && *v && core::valid_utf8(v)) ? v : "wayland-0";
  return join_path(runtime_base_dir(), display);
}

}  // namespace wendro::daemon::registry
