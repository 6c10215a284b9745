#include "daemon/registry/app_windows.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/log.hpp"
#include "base/unique_fd.hpp"
#include "daemon/registry/app_discovery.hpp"
#include "daemon/registry/hidden_programs.hpp"
#include "daemon/registry/registry_hooks.hpp"
#include "daemon/registry/registry_manifest.hpp"
#include "daemon/registry/registry_paths.hpp"
#include "daemon/registry/sandbox_args.hpp"
#include "daemon/registry/wayland_filter_process.hpp"

extern char** environ;

namespace wendro::daemon::registry {
namespace {

std::string error_text(const base::Error& error) {
  return error.chain().empty() ? std::string() : error.chain().back();
}

void watch_app_window(std::string app_id, pid_t pid, std::string token,
                      std::weak_ptr<core::State> state) {
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &raw, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    base::log_line(app_id + " (pid " + std::to_string(pid) + ") wait failed: " + strerror(errno));
  } else {
    base::log_line(app_id + " (pid " + std::to_string(pid) + ") exited: " +
                   describe_wait_status(raw));
  }
  forget_host(state, token);
}

void watch_native_program(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string describe_wait_status(int raw) {
  if (WIFEXITED(raw)) return "exit status: " + std::to_string(WEXITSTATUS(raw));
  if (WIFSIGNALED(raw)) {
    int sig = WTERMSIG(raw);
    std::string text = "signal: " + std::to_string(sig);
    if (const char* abbrev = sigabbrev_np(sig)) text += std::string(" (SIG") + abbrev + ")";
    if (WCOREDUMP(raw)) text += " (core dumped)";
    return text;
  }
  return "unknown status " + std::to_string(raw);
}

std::vector<std::string> environment_without_secrets() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("ANTHROPIC_API_KEY=") || entry.starts_with("ANTHROPIC_AUTH_TOKEN=")) {
      continue;
    }
    env.emplace_back(entry);
  }
  return env;
}

base::Result<std::string> new_host_token() {
  base::UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd) return base::Error(strerror(errno));
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::read(fd.get(), bytes + got, sizeof bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Error(strerror(errno));
    if (n == 0) return base::Error("unexpected end of file");
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0xF];
  }
  return token;
}

WindowCommand window_command(const core::State& state, const WindowRequest& request) {
  std::vector<std::string> host_args = {request.package_dir};
  host_args.insert(host_args.end(), request.args.begin(), request.args.end());
  host_args.insert(host_args.end(), {"--data-dir", request.data_folder, "--token-fd",
                                     std::to_string(kHostTokenFd)});

  WindowCommand cmd;
  if (request.wrapper) {
    for (const auto& [name, value] : request.wrapper->envs) {
      cmd.env_overrides.push_back(name + "=" + value);
    }
  }
  if (!sandbox_enabled()) {
    if (request.wrapper) {
      cmd.argv.push_back(request.wrapper->program);
      cmd.argv.insert(cmd.argv.end(), request.wrapper->args.begin(), request.wrapper->args.end());
    }
    cmd.argv.push_back(state.host_program);
    cmd.argv.insert(cmd.argv.end(), host_args.begin(), host_args.end());
    cmd.env_overrides.push_back("WENDRO_APP_ID=" + request.app_id);
    return cmd;
  }

  SandboxSpec spec;
  if (!request.wrapper) spec.wayland_socket = app_wayland_socket();
  spec.host_program = state.host_program;
  spec.sdk_folder = sdk_dir();
  spec.state_dir = join_path(request.data_folder, "webkit");
  spec.writable = request.writable;
  spec.package_dir = request.package_dir;
  spec.daemon_socket = daemon_socket_path();
  spec.network = false;
  spec.hidden_programs = programs_to_hide(state);
  auto args = sandbox_args(spec, {{"WENDRO_APP_ID", request.app_id}});

  if (request.wrapper) {
    cmd.argv.push_back(request.wrapper->program);
    cmd.argv.insert(cmd.argv.end(), request.wrapper->args.begin(), request.wrapper->args.end());
    cmd.argv.insert(cmd.argv.end(), {"sh", "-c", kWrapperScript, sandbox_wayland_path(),
                                     std::to_string(args.size())});
  } else {
    cmd.argv.push_back("bwrap");
  }
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.argv.push_back(state.host_program);
  cmd.argv.insert(cmd.argv.end(), host_args.begin(), host_args.end());
  return cmd;
}

proto::RpcExpected<StartedWindow> start_app_window(const core::StatePtr& state,
                                                   WindowRequest request) {
  auto token = new_host_token();
  if (!token) return proto::rpc_error(proto::kLaunchFailed, "token: " + token.error().message());
  std::string webkit = join_path(request.data_folder, "webkit");
  std::error_code ec;
  std::filesystem::create_directories(webkit, ec);
  if (ec) return proto::rpc_error(proto::kLaunchFailed, "creating " + webkit + ": " + ec.message());

  // A token line is far below a pipe's capacity: the whole line is there, and the end of the
  // pipe after it, before the host starts.
  auto token_end = base::pipe_holding(*token + "\n");
  if (!token_end) {
    return proto::rpc_error(proto::kLaunchFailed, "token: " + token_end.error().message());
  }

  // A sandbox gets the filtered display, never the session's own; a wrapper brings its own.
  if (sandbox_enabled() && !request.wrapper) {
    auto filter = ensure_wayland_filter(*state);
    if (!filter) {
      return proto::rpc_error(proto::kLaunchFailed,
                              "starting the app window: " + filter.error().to_string());
    }
  }
  WindowCommand cmd = window_command(*state, request);
  base::ChildSpec spec;
  spec.argv = std::move(cmd.argv);
  spec.env_overrides = std::move(cmd.env_overrides);
  spec.in = base::Stdio::kNull;
  spec.pass_fds = {token_end->get()};
  // A window may be ended a moment after it started (a preview whose job was cancelled during
  // its checks): bubblewrap's sandbox process sets its parent-death signal only some time after
  // it has been forked, so a kill of bubblewrap alone in between leaves it orphaned. Until it
  // starts its own session it is still in this group, and a kill of the group reaches it.
  spec.own_process_group = true;

  // The entry goes in before the host runs: a host that says `host.hello` at once must find it.
  {
    auto locked = core::lock_state(*state);
    locked->hosts[*token] = core::HostEntry{request.kind, request.app_id, request.package_dir,
                                            request.data_folder, request.builtin};
  }
  auto child = base::Child::spawn(spec);
  if (!child) {
    auto locked = core::lock_state(*state);
    locked->hosts.erase(*token);
    return proto::rpc_error(proto::kLaunchFailed,
                            "starting the app window: " + error_text(child.error()));
  }
  return StartedWindow{*token, std::move(child).value()};
}

void forget_host(const std::weak_ptr<core::State>& weak, const std::string& token) {
  auto state = weak.lock();
  if (!state) return;
  auto locked = core::lock_state(*state);
  locked->hosts.erase(token);
}

std::optional<std::string> native_program(const proto::AppInfo& app) {
  if (!app.builtin) return std::nullopt;
  std::optional<proto::Manifest> manifest = read_stock_manifest(app.path);
  if (!manifest) {
    auto own = load_package_manifest(app.path);
    if (!own) return std::nullopt;
    manifest = std::move(own).value();
  }
  if (!manifest->native) return std::nullopt;
  if (*manifest->native == "web") return std::string("firefox-esr");
  if (*manifest->native == "terminal") return std::string("foot");
  return std::nullopt;
}

base::Result<proto::Manifest> session_manifest(const std::string& package_dir, bool builtin) {
  WENDRO_TRY_ASSIGN(proto::Manifest manifest, load_package_manifest(package_dir));
  if (builtin) {
    if (auto stock = read_stock_manifest(package_dir)) {
      if (stock->permissions.files != "documents") manifest.permissions.files = "own";
      manifest.permissions.system = manifest.permissions.system && stock->permissions.system;
    }
  }
  return manifest;
}

proto::RpcExpected<proto::LaunchResult> launch_app(const core::StatePtr& state, const std::string& id,
                                        const std::optional<core::Intent>& intent) {
  auto app = find_app(*state, id);
  if (!app) return proto::rpc_error(proto::kNoSuchApp, "no app " + id);

  if (auto program = native_program(*app)) {
    base::ChildSpec spec;
    spec.argv = {*program};
    // A browser or terminal runs whatever the user starts in it: the model credentials stay
    // with the daemon.
    spec.env = environment_without_secrets();
    spec.in = spec.out = spec.err = base::Stdio::kNull;
    auto child = base::Child::spawn(spec);
    if (!child) {
      return proto::rpc_error(proto::kLaunchFailed,
                              "starting " + *program + ": " + error_text(child.error()));
    }
    pid_t pid = child->release();
    base::log_line("launched " + app->id + " (native " + *program + ") pid " +
                   std::to_string(pid));
    std::thread(watch_native_program, pid).detach();
    return proto::LaunchResult{app->id, static_cast<std::uint32_t>(pid > 0 ? pid : 0)};
  }

  std::string data_folder = core::app_data_dir(*state, app->id);
  RegistryHooks hooks = registry_hooks();
  if (hooks.migrate_app_data) {
    auto applied = hooks.migrate_app_data(state, data_folder, app->path);
    if (!applied) {
      return proto::rpc_error(proto::kLaunchFailed,
                              app->id + ": data migration failed: " + applied.error().to_string());
    }
    if (*applied != 0) {
      base::log_line(app->id + ": applied " + std::to_string(*applied) + " migration(s)");
    }
  }

  WindowRequest request;
  request.kind = core::HostKind::app();
  request.app_id = app->id;
  request.package_dir = app->path;
  request.data_folder = data_folder;
  if (intent) request.args = {"--intent", core::serialize_intent(*intent)};
  request.builtin = app->builtin;
  auto started = start_app_window(state, std::move(request));
  if (!started) return std::move(started).error();

  pid_t pid = started->child.pid();
  base::log_line("launched " + app->id + " (" + proto::window_app_id(app->id) + ") pid " +
                 std::to_string(pid));
  if (hooks.request_permissions) hooks.request_permissions(state, *app);

  // The watcher owns the process from here; it keeps only a weak hold on the state.
  std::string token = started->token;
  pid_t owned = started->child.release();
  std::thread(watch_app_window, app->id, owned, token, std::weak_ptr<core::State>(state)).detach();
  return proto::LaunchResult{app->id, static_cast<std::uint32_t>(pid > 0 ? pid : 0)};
}

}  // namespace wendro::daemon::registry
