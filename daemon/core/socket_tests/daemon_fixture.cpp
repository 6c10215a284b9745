/*
 * Runs a real wendrod for the socket tests and talks to it as different programs. The constructor
 * lays out a directory with the daemon and three copies of one test client; the copy that makes a
 * call decides who is asking. Extra environment must be added before start(), which spawns the
 * daemon and waits for its socket; stop() or wait_within() then collects it and empties the shared
 * child handle. Calls run a client copy and split its output into reply lines, while RawClient
 * holds one connection inside the test process.
 */
#include "daemon/core/socket_tests/daemon_fixture.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/file_io.hpp"

namespace wendro::daemon::testing {
namespace fs = std::filesystem;

namespace {

void copy_program(const std::string& from, const std::string& to) {
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec);
}

// The socket file can exist before anyone listens, or be left from an earlier run, so only a
// connection that succeeds counts.
bool can_connect(const std::string& path) {
  RawClient client(path);
  return client.connected();
}

}  // namespace

Daemon::Daemon() {
  std::string bin = wendro::testing::bin_dir();
  copy_program(bin + "/wendrod", wendrod_path());
  // Sandboxed windows get their display through the filter that lies beside the daemon.
  copy_program(bin + "/wendro-wayland-filter", dir_ / "bin/wendro-wayland-filter");
  const char* client_env = std::getenv("WENDRO_TEST_CLIENT");
  std::string client = client_env ? client_env : bin + "/../tests/daemon_test_client";
  copy_program(client, shell_path());
  copy_program(client, host_path());
  copy_program(client, other_path());
  for (const char* sub : {"run", "xdg", "apps", "home", "path"}) {
    fs::create_directories(dir_ / sub);
  }
  socket_ = dir_ / "run/wendro/wendrod.sock";
}

Daemon::~Daemon() {
  if (child_) stop(9);
}

base::ChildSpec Daemon::spec() const {
  base::ChildSpec spec;
  // The shell only redirects the log into a file; `exec` leaves wendrod as the child itself.
  std::string limit = open_files_ > 0 ? "ulimit -n " + std::to_string(open_files_) + " && " : "";
  // Paths go in as $0 and $1, so the shell never parses them. With open_files_ at 64 the command
  // begins with ulimit -n 64 &&. The log is appended to, so after a restart it still holds the
  // lines of the earlier run.
  spec.argv = {"/bin/sh", "-c", limit + "exec \"$0\" 2>>\"$1\"", wendrod_path(),
               dir_ / "daemon.log"};
  const char* path = std::getenv("PATH");
  spec.env_overrides = {
      "WENDRO_SOCKET=" + socket_,
      "XDG_RUNTIME_DIR=" + (dir_ / "run"),
      "XDG_DATA_HOME=" + (dir_ / "xdg"),
      "WENDRO_APPS_PATH=" + (dir_ / "apps"),
      "WENDRO_HOST_BIN=" + host_path(),
      "WENDRO_BACKEND=fake",
      "HOME=" + (dir_ / "home"),
      "PATH=" + path_dir() + ":" + (path ? path : "/usr/bin:/bin"),
      // Nothing of the machine's own sign-ins or keys may leak into a test daemon.
      "ANTHROPIC_API_KEY=",
      "WAYLAND_DISPLAY=",
  };
  for (const auto& entry : env_) spec.env_overrides.push_back(entry);
  spec.in = base::Stdio::kNull;
  return spec;
}

base::Child Daemon::spawn() const {
  auto child = base::Child::spawn(spec());
  if (!child) std::abort();
  return std::move(child).value();
}

// Returns in three cases: the daemon accepts connections, it has ended (child_ is then empty), or
// 120 s are over with it still running. Nothing is reported, so callers check running()
// themselves.
void Daemon::start() {
  child_.emplace(spawn());
  // A loaded machine may take a while to bring the daemon up; the wait ends once it listens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(socket_) && can_connect(socket_)) return;
    if (auto ended = child_->try_wait()) {
      child_.reset();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Waits without a time limit, so the signal must be one that ends the daemon; signal() with
// wait_within() suits the case where it may not. With no child the status is a default one.
base::ExitStatus Daemon::stop(int signal) {
  base::ExitStatus status;
  if (!child_) return status;
  child_->kill(signal);
  if (auto waited = child_->wait()) status = *waited;
  child_.reset();
  return status;
}

void Daemon::signal(int signal) {
  if (child_) child_->kill(signal);
}

// An empty result means either no child or time over; in the second case child_ is kept for
// another try. The child is checked before the clock, so even a limit of zero finds a daemon that
// has ended.
std::optional<base::ExitStatus> Daemon::wait_within(std::chrono::milliseconds limit) {
  if (!child_) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto ended = child_->try_wait()) {
      child_.reset();
      return ended;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // The pidfd turns readable when the daemon ends; without one, look again shortly.
    if (child_->pidfd() >= 0) {
      pollfd p{child_->pidfd(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

std::string Daemon::program_of(As who) const {
  return who == As::kShell ? shell_path() : who == As::kFrame ? host_path() : other_path();
}

std::vector<std::string> Daemon::send(As who, const std::vector<std::string>& requests,
                                      int lines) const {
  std::vector<std::string> argv = {program_of(who), socket_};
  if (lines >= 0) {
    argv.push_back("--lines");
    argv.push_back(std::to_string(lines));
  }
  for (const auto& r : requests) argv.push_back(r);
  return run_client(std::move(argv), lines);
}

std::vector<std::string> Daemon::run_client(std::vector<std::string> argv, int lines) const {
  base::ChildSpec spec;
  spec.argv = std::move(argv);
  spec.out = base::Stdio::kPipe;
  auto run = base::run_captured(spec, {}, std::chrono::seconds(60));
  std::vector<std::string> out;
  if (!run) return out;
  std::string_view text = run->out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(0, end));
    // Without a last newline, end + 1 would pass the text by one: for "ab" end is 2, and min()
    // removes 2 rather than 3, as remove_prefix must not go beyond the view.
    text.remove_prefix(std::min(text.size(), end + 1));
  }
  if (lines >= 0 && out.size() > static_cast<size_t>(lines)) out.resize(lines);
  return out;
}

// A null result means that no line came back; a line that is not JSON gives a discarded value
// instead of an exception. Null params are left out of the request.
nlohmann::json Daemon::call(As who, const std::string& method,
                            const nlohmann::json& params) const {
  nlohmann::json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}};
  if (!params.is_null()) request["params"] = params;
  auto lines = send(who, {request.dump()}, 1);
  if (lines.empty()) return nullptr;
  return nlohmann::json::parse(lines.front(), nullptr, false);
}

nlohmann::json Daemon::call_sandboxed(As who, const std::string& method,
                                      const nlohmann::json& params) const {
  nlohmann::json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}};
  if (!params.is_null()) request["params"] = params;
  const std::string program = program_of(who);
  // The client gets its own namespaces and sees little more than /usr, its program and the socket.
  // Those two are bound at the paths they have outside, and the socket must exist by then, so the
  // daemon has to be started first.
  auto lines = run_client({"bwrap", "--die-with-parent", "--unshare-all", "--ro-bind", "/usr",
                           "/usr", "--symlink", "usr/bin", "/bin", "--symlink", "usr/lib", "/lib",
                           "--symlink", "usr/lib64", "/lib64", "--proc", "/proc", "--dev", "/dev",
                           "--ro-bind", program, program, "--bind", socket_, socket_, "--",
                           program, socket_, "--lines", "1", request.dump()},
                          1);
  if (lines.empty()) return nullptr;
  return nlohmann::json::parse(lines.front(), nullptr, false);
}

std::string Daemon::log() const {
  auto text = base::read_file(dir_ / "daemon.log");
  return text ? *text : std::string();
}

// Searches the whole log each time, so a line written before the call, even by an earlier run,
// also matches.
bool Daemon::wait_for_log(const std::string& text) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

RawClient::RawClient(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path and its closing zero must fit sun_path. On this and the later failures fd_ is left
  // untouched, and callers check connected().
  if (path.size() >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

// Blocks while the socket buffer is full and gives up silently on an error, so callers notice a
// failure only by the reply that does not come.
void RawClient::write(const std::string& bytes) const {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void RawClient::shutdown_write() const { ::shutdown(fd_, SHUT_WR); }

// One read may bring several lines: if a, b and the start of c arrive together, this returns a,
// the next call returns b from pending_ without touching the socket, and c waits for its newline.
// Timeout, end of stream and error all give an empty result.
std::optional<std::string> RawClient::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buffer[65536];
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

bool RawClient::closed_by_peer(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) return true;
    // Unread replies have to be taken off the socket, as the end of the stream only shows behind
    // them; they are kept for a later read_line().
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

std::string program_output(std::vector<std::string> argv) {
  base::ChildSpec spec;
  spec.argv = std::move(argv);
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kPipe;
  auto r = base::run_captured(spec);
  return r.ok() ? r->out : "";
}

// manifest_extra lands after the version line as raw TOML, so it must bring its own newlines.
base::Status write_notes_app(const std::string& dir, const std::string& manifest_extra) {
  std::error_code ec;
  fs::create_directories(fs::path(dir) / "src", ec);
  if (ec) return base::Error("creating " + dir + "/src: " + ec.message());
  WENDRO_TRY(base::write_file_atomic(
      dir + "/manifest.toml",
      "id = \"notes\"\nname = \"Notes\"\nversion = \"1.0.0\"\n" + manifest_extra));
  return base::write_file_atomic(dir + "/src/index.html", "<p>x</p>");
}

// Arguments reach git as separate words with no shell between, so they need no quoting.
std::string git(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"git", "-C", dir};
  argv.insert(argv.end(), args.begin(), args.end());
  return program_output(std::move(argv));
}

}  // namespace wendro::daemon::testing
