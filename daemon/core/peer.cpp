#include "daemon/core/peer.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "daemon/core/host_process.hpp"
#include "daemon/core/utf8.hpp"

namespace wendro::daemon::core {
namespace {

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (!part.empty() && !(part == "." && !out.empty())) out.push_back(part);
    i = end + 1;
  }
  return out;
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) {
  bool a_root = a.starts_with('/');
  bool b_root = b.starts_with('/');
  if (a_root != b_root) return false;
  auto ca = components(a);
  auto cb = components(b);
  // A leading "." of a relative path counts only as a first component: "./x" and "x" differ,
  // as they do for the kernel's own comparisons of what was given.
  return ca == cb;
}

std::string peer_program_path(int pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string target(4096, '\0');
  ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n <= 0) return {};
  target.resize(static_cast<size_t>(n));
  std::string text = utf8_lossy(target);
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.size() >= kDeleted.size() && text.ends_with(kDeleted)) {
    text.resize(text.size() - kDeleted.size());
  }
  return text;
}

std::string mount_namespace(int pid) {
  std::string link = pid > 0 ? "/proc/" + std::to_string(pid) + "/ns/mnt" : "/proc/self/ns/mnt";
  char target[128];
  ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return {};
  return std::string(target, static_cast<size_t>(n));
}

namespace {

CallerKind classify(const State& state, const ucred& cred) {
  // The program file alone proves nothing about who runs it: another user may start a copy
  // of the shell. Only the daemon's own user gets a class beyond other.
  if (cred.uid != ::getuid()) return CallerKind::other();
  std::string program = peer_program_path(cred.pid);
  if (program.empty()) {
    // A window host makes itself undumpable, and the kernel then hides its program file from
    // every process outside its sandbox's user namespace, this daemon's too when the host
    // runs without a sandbox. Such a peer is a frame only when it is the very process that
    // presented the token of a host this daemon started: a process the daemon itself started
    // as the configured host program.
    return is_host_process(state, cred.pid) ? CallerKind::frame() : CallerKind::other();
  }
  if (same_path(program, state.host_program)) return CallerKind::frame();
  for (const auto& sibling : state.sibling_programs) {
    if (!same_path(program, sibling)) continue;
    // The path names a file as the peer sees it: inside an app sandbox that binds the folder
    // of the shell's programs, a process running them shows the same path. Only a peer that
    // sees the daemon's own file system is the user at the shell.
    std::string own = mount_namespace(0);
    if (own.empty() || mount_namespace(cred.pid) != own) return CallerKind::other();
    return CallerKind::shell();
  }
  return CallerKind::other();
}

}  // namespace

CallerKind identify_peer(const State& state, int socket_fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) {
    return CallerKind::other();
  }
  CallerKind caller = classify(state, cred);
  caller.pid = cred.pid;
  return caller;
}

}  // namespace wendro::daemon::core
