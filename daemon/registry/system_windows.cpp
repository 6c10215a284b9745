#include "daemon/registry/system_windows.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/child_process.hpp"
#include "base/log.hpp"
#include "base/unique_fd.hpp"
#include "daemon/core/http/url.hpp"
#include "daemon/core/periodic_tasks.hpp"
#include "daemon/registry/app_windows.hpp"
#include "daemon/registry/hidden_programs.hpp"
#include "daemon/registry/registry_hooks.hpp"
#include "daemon/registry/registry_paths.hpp"
#include "daemon/registry/sandbox_args.hpp"
#include "daemon/registry/wayland_filter_process.hpp"

namespace fs = std::filesystem;

namespace wendro::daemon::registry {
namespace {

std::string error_text(const base::Error& error) { return error.chain().back(); }

// pidfds of the open sign-in browsers by process id, kept beside the state's list of ids: a
// signal through a pidfd reaches that process or nobody, never a later one with the same id.
std::mutex browser_fds_mu;
std::map<std::uint32_t, std::shared_ptr<base::UniqueFd>>& browser_fds() {
  static std::map<std::uint32_t, std::shared_ptr<base::UniqueFd>> fds;
  return fds;
}

std::shared_ptr<base::UniqueFd> dup_pidfd(const base::Child& child) {
  if (child.pidfd() < 0) return nullptr;
  int fd = ::fcntl(child.pidfd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  return std::make_shared<base::UniqueFd>(fd);
}

base::ChildSpec host_spec(const core::State& state, std::vector<std::string> args) {
  base::ChildSpec spec;
  spec.argv = {state.host_program};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = environment_without_secrets();
  spec.in = base::Stdio::kNull;
  return spec;
}

std::vector<std::string> path_components(const std::string& path) {
  std::vector<std::string> out;
  for (const auto& part : fs::path(path)) {
    std::string s = part.string();
    if (!s.empty()) out.push_back(s);
  }
  // A trailing "/" gives an empty last element; it does not matter for the comparison.
  return out;
}

}  // namespace

proto::RpcExpected<std::uint32_t> open_system_window(const core::StatePtr& state,
                                                     const std::string& flag,
                                                     const char* live_marker) {
  struct stat st;
  if (flag == "--install-disk" && ::stat(live_marker, &st) != 0) {
    return proto::rpc_error(proto::kNotPermitted,
                            "WendroShell is already installed on this computer");
  }
  auto child = base::Child::spawn(host_spec(*state, {flag}));
  if (!child) {
    return proto::rpc_error(proto::kInternalError,
                            "opening " + flag + ": " + error_text(child.error()));
  }
  auto pid = static_cast<std::uint32_t>(child->pid());
  base::log_line(flag + " window " + std::to_string(pid));
  std::thread([child = std::move(child).value(), flag, state]() mutable {
    (void)child.wait();
    if (flag == "--updates") {
      if (auto check = registry_hooks().check_updates) {
        check(state);
      } else {
        core::check_updates(*state);
      }
    }
  }).detach();
  return pid;
}

proto::RpcExpected<std::uint32_t> install_deb_request(const core::StatePtr& state,
                                                      const std::string& path) {
  const char* home_env = ::getenv("HOME");
  std::string home = home_env ? home_env : "";
  auto refuse = [](const char* message) { return proto::rpc_error(proto::kInvalidParams, message); };
  if (path.empty() || path.front() != '/') return refuse("the path must be absolute");
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return refuse("no such file");
  if (!S_ISREG(st.st_mode)) return refuse("that isn't a regular file");
  std::error_code ec;
  std::string canonical = fs::canonical(path, ec).string();
  if (ec) return refuse("no such file");
  std::string name = fs::path(canonical).filename().string();
  size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (dot == std::string::npos || ext != "deb") return refuse("only .deb packages can be installed");
  bool inside = false;
  if (!home.empty()) {
    auto home_parts = path_components(home);
    auto parts = path_components(canonical);
    inside = parts.size() >= home_parts.size() &&
             std::equal(home_parts.begin(), home_parts.end(), parts.begin());
  }
  if (!inside) return refuse("the package must be in your home folder");

  auto child = base::Child::spawn(host_spec(*state, {"--install-deb", canonical}));
  if (!child) {
    return proto::rpc_error(proto::kInternalError,
                            "opening the installer: " + error_text(child.error()));
  }
  auto pid = static_cast<std::uint32_t>(child->pid());
  base::log_line("installer " + std::to_string(pid) + " for " + canonical);
  std::thread([child = std::move(child).value()]() mutable { (void)child.wait(); }).detach();
  return pid;
}

bool is_signin_host(const std::string& host) {
  for (const char* domain : kSigninDomains) {
    std::string d(domain);
    if (host == d) return true;
    if (host.size() > d.size() && host.ends_with("." + d)) return true;
  }
  return false;
}

proto::RpcExpected<std::uint32_t> open_signin_browser(const core::StatePtr& state,
                                                      const std::string& url) {
  auto parsed = http::parse_url(url);
  if (!parsed) {
    return proto::rpc_error(proto::kInvalidParams, "bad URL: " + parsed.error().to_string());
  }
  std::string host = parsed->host;
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The parser drops a default port, so any port left is another one.
  bool allowed = parsed->scheme == "https" && !parsed->port &&
                 parsed->host_kind == http::HostKind::kDomain && is_signin_host(host);
  if (!allowed) {
    return proto::rpc_error(proto::kNotPermitted,
                            "WendroShell only opens sign-in pages here, not " + host);
  }

  base::ChildSpec spec;
  if (sandbox_enabled()) {
    std::string folder = join_path(state->data_path, "browser");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return proto::rpc_error(proto::kInternalError, ec.message());
    auto display = ensure_wayland_filter(*state);
    if (!display) {
      return proto::rpc_error(proto::kInternalError,
                              "opening the browser window: " + display.error().to_string());
    }
    SandboxSpec sandbox;
    sandbox.wayland_socket = *display;
    sandbox.host_program = state->host_program;
    sandbox.sdk_folder = sdk_dir();
    sandbox.state_dir = folder;
    sandbox.network = true;
    sandbox.hidden_programs = programs_to_hide(*state);
    spec.argv = {"bwrap"};
    auto args = sandbox_args(sandbox, {});
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.argv.push_back(state->host_program);
  } else {
    spec.argv = {state->host_program};
    spec.env = environment_without_secrets();
  }
  spec.argv.insert(spec.argv.end(), {"--browser", url});
  spec.in = base::Stdio::kNull;
  auto child = base::Child::spawn(spec);
  if (!child) {
    return proto::rpc_error(proto::kInternalError,
                            "opening the browser window: " + error_text(child.error()));
  }
  auto pid = static_cast<std::uint32_t>(std::max(child->pid(), 0));
  base::log_line("browser window " + std::to_string(pid) + " for " + host);
  {
    std::lock_guard lock(browser_fds_mu);
    browser_fds()[pid] = dup_pidfd(*child);
  }
  {
    auto locked = core::lock_state(*state);
    locked->signin_browsers.push_back(pid);
  }
  std::weak_ptr<core::State> weak = state;
  std::thread([child = std::move(child).value(), pid, weak]() mutable {
    (void)child.wait();
    if (auto st = weak.lock()) {
      auto locked = core::lock_state(*st);
      auto& list = locked->signin_browsers;
      list.erase(std::remove(list.begin(), list.end(), pid), list.end());
    }
    std::lock_guard lock(browser_fds_mu);
    browser_fds().erase(pid);
  }).detach();
  return pid;
}

void close_signin_browsers(const core::StatePtr& state, const std::vector<std::uint32_t>& spare) {
  std::vector<std::uint32_t> closing;
  {
    auto locked = core::lock_state(*state);
    auto& list = locked->signin_browsers;
    std::vector<std::uint32_t> kept;
    for (auto pid : list) {
      bool spared = std::find(spare.begin(), spare.end(), pid) != spare.end();
      (spared ? kept : closing).push_back(pid);
    }
    list = std::move(kept);
  }
  for (auto pid : closing) {
    std::shared_ptr<base::UniqueFd> fd;
    {
      std::lock_guard lock(browser_fds_mu);
      auto it = browser_fds().find(pid);
      if (it != browser_fds().end()) fd = it->second;
    }
    if (fd && fd->valid()) ::syscall(SYS_pidfd_send_signal, fd->get(), SIGTERM, nullptr, 0);
    base::log_line("closed browser window " + std::to_string(pid));
  }
}

}  // namespace wendro::daemon::registry
