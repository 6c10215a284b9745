#include "daemon/registry/sandbox_args.hpp"

#include <stdlib.h>

#include "daemon/registry/registry_paths.hpp"
#include "daemon/core/utf8.hpp"

namespace wendro::daemon::registry {
namespace {

// A variable that counts: set, valid UTF-8 and not empty.
std::optional<std::string> text_env(const char* name) {
  const char* v = ::getenv(name);
  if (!v || !*v || !core::valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

void push_setenv(std::vector<std::string>& args, const std::string& name,
                 const std::string& value) {
  args.insert(args.end(), {"--setenv", name, value});
}

std::vector<std::string> sandbox_args(const SandboxSpec& spec, const EnvPairs& env) {
  std::string home = text_env("HOME").value_or(kFallbackHome);
  std::string base = runtime_base_dir();

  std::vector<std::string> a = {"--die-with-parent", "--new-session", "--unshare-all",
                                "--clearenv"};
  if (spec.network) {
    a.insert(a.end(), {"--share-net", "--ro-bind-try", "/run/systemd/resolve",
                       "/run/systemd/resolve", "--ro-bind-try", "/run/NetworkManager",
                       "/run/NetworkManager"});
  }
  a.insert(a.end(), {"--ro-bind", "/usr", "/usr", "--ro-bind", "/etc", "/etc",
                     "--symlink", "usr/bin", "/bin", "--symlink", "usr/sbin", "/sbin",
                     "--symlink", "usr/lib", "/lib", "--symlink", "usr/lib64", "/lib64",
                     "--ro-bind-try", "/var/cache/fontconfig", "/var/cache/fontconfig",
                     "--proc", "/proc", "--dev", "/dev", "--dev-bind-try", "/dev/dri", "/dev/dri",
                     "--tmpfs", "/tmp", "--tmpfs", home, "--perms", "0700", "--dir", base});
  a.insert(a.end(), {"--ro-bind", spec.host_program, spec.host_program});
  if (spec.package_dir) a.insert(a.end(), {"--ro-bind", *spec.package_dir, *spec.package_dir});
  a.insert(a.end(), {"--ro-bind", spec.sdk_folder, spec.sdk_folder});
  a.insert(a.end(), {"--bind", spec.state_dir, spec.state_dir});
  if (spec.daemon_socket) {
    a.insert(a.end(), {"--bind", *spec.daemon_socket, *spec.daemon_socket});
  }
  for (const auto& p : spec.writable) a.insert(a.end(), {"--bind", p, p});
  if (spec.wayland_socket) {
    a.insert(a.end(), {"--bind", *spec.wayland_socket, join_path(base, "wayland-0")});
  }
  // Last among the binds: a hidden program may lie inside any folder bound above.
  for (const auto& p : spec.hidden_programs) a.insert(a.end(), {"--ro-bind", "/dev/null", p});
  push_setenv(a, "HOME", home);
  push_setenv(a, "PATH", "/usr/bin:/bin");
  push_setenv(a, "XDG_RUNTIME_DIR", core::utf8_lossy(base));
  push_setenv(a, "WAYLAND_DISPLAY", "wayland-0");
  push_setenv(a, "GDK_BACKEND", "wayland");
  push_setenv(a, "NO_AT_BRIDGE", "1");
  push_setenv(a, "GTK_A11Y", "none");
  if (spec.daemon_socket) push_setenv(a, "WENDRO_SOCKET", core::utf8_lossy(*spec.daemon_socket));
  push_setenv(a, "WENDRO_SDK_DIR", core::utf8_lossy(spec.sdk_folder));
  push_setenv(a, "LANG", text_env("LANG").value_or("C.UTF-8"));
  for (const char* name : {"TZ", "XCURSOR_THEME", "XCURSOR_SIZE", "WEBKIT_DISABLE_DMABUF_RENDERER",
                           "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
    if (auto v = text_env(name)) push_setenv(a, name, *v);
  }
  for (const auto& [name, value] : env) push_setenv(a, name, value);
  a.insert(a.end(), {"--chdir", "/"});
  return a;
}

}  // namespace wendro::daemon::registry
