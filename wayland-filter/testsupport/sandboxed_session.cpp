/*
 * Starts a headless sway and then the daemon for a test, and reaches them through short-lived
 * helper programs whose output is captured. `start` brings sway up first, because the daemon gets
 * its display name, and returns once the daemon answers a ping; the calls that use `sway_` or
 * `daemon_` need it to have succeeded. Windows are found in sway's JSON tree, sandboxes by walking
 * `/proc` from the daemon's pid down to bwrap's inner process. The probes run one Python client
 * against either the session's socket or the one seen through a sandbox's root.
 */
#include "wayland-filter/testsupport/sandboxed_session.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "base/file_io.hpp"

namespace wendro::wayland_filter::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Lists the globals ("list"), or binds one by name and interface ("bind NAME INTERFACE") and
// prints what the connection then says: an error, its end, or "alive".
constexpr const char* kProbe = R"(
import os, socket, struct, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(os.path.join(os.environ["XDG_RUNTIME_DIR"], os.environ["WAYLAND_DISPLAY"]))
s.settimeout(30)
def send(obj, op, payload=b""):
    s.sendall(struct.pack("=II", obj, ((8 + len(payload)) << 16) | op) + payload)
def text(t):
    b = t.encode() + b"\0"
    return struct.pack("=I", len(b)) + b + b"\0" * (-len(b) % 4)
buf = b""
def until(obj):
    global buf
    out = []
    while True:
        while len(buf) >= 8:
            o, so = struct.unpack("=II", buf[:8])
            if len(buf) < so >> 16: break
            out.append((o, so & 0xffff, buf[8:so >> 16])); buf = buf[so >> 16:]
            if o == obj: return out
        try: d = s.recv(65536)
        except ConnectionResetError: d = b""
        if not d: out.append(("end",)); return out
        buf += d
send(1, 1, struct.pack("=I", 2)); send(1, 0, struct.pack("=I", 3))
for m in until(3):
    if m[0] == 2 and m[1] == 0:
        n = struct.unpack("=I", m[2][4:8])[0]
        if sys.argv[1] == "list": print(struct.unpack("=I", m[2][:4])[0], m[2][8:8 + n - 1].decode())
if sys.argv[1] == "bind":
    send(2, 0, struct.pack("=I", int(sys.argv[2])) + text(sys.argv[3]) + struct.pack("=II", 1, 4))
    # The filter may have cut us off already: what it said before that is still to be read.
    try: send(1, 0, struct.pack("=I", 5))
    except (BrokenPipeError, ConnectionResetError): pass
    for m in until(5):
        if m[0] == 1 and m[1] == 0: print("error", m[2][12:].split(b"\0")[0].decode())
        elif m == ("end",): print("end")
        elif m[0] == 5: print("alive")
)";

// The kernel keeps this list per thread, so this finds the children that the main thread of
// `parent` forked. A process that is gone gives an empty list.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                   "/children");
  pid_t pid;
  while (in >> pid) out.push_back(pid);
  return out;
}

// Arguments in `/proc` each end with a NUL: "bwrap\0--dev\0" has 12 bytes, is cut at 5 and 11, and
// the loop stops at start 12. Empty arguments are kept, so positions match the real argv. A
// process that is gone or a zombie gives no arguments.
std::vector<std::string> command_line(pid_t pid) {
  std::vector<std::string> args;
  auto text = base::read_file("/proc/" + std::to_string(pid) + "/cmdline");
  if (!text) return args;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\0', start);
    // A process may have overwritten its command line without a final NUL; the last argument then
    // runs to the end of the text.
    if (end == std::string::npos) end = text->size();
    args.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  return args;
}

bool runs_bwrap(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  const std::string& program = args[0];
  // The slash is part of the suffix, so "/usr/bin/bwrap" matches and "/usr/bin/notbwrap" does not.
  return program == "bwrap" || program.ends_with("/bwrap");
}

}  // namespace

std::string run_ok(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  base::ChildSpec spec;
  spec.argv = argv;
  spec.env_overrides = env;
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kPipe;
  auto run = base::run_captured(spec, {}, 60s);
  // EXPECT and not ASSERT, since ASSERT can't be used in a function that returns a value. The test
  // goes on after a failure, and a program that ran but ended badly still has its output returned.
  EXPECT_TRUE(run && run->status.success())
      << argv[0] << ": " << (run ? run->err + run->status.describe() : run.error().to_string());
  return run ? run->out : "";
}

pid_t sandbox_init(pid_t bwrap) {
  for (pid_t child : children_of(bwrap)) {
    // Bwrap's forked child keeps bwrap's command line, which tells it from children that have gone
    // on to run another program.
    if (runs_bwrap(command_line(child))) return child;
  }
  return 0;
}

std::string sandbox_root(pid_t bwrap) {
  pid_t init = sandbox_init(bwrap);
  // The kernel resolves this link in the process's own mount namespace, so a path appended to it
  // names what the sandbox sees there.
  return init > 0 ? "/proc/" + std::to_string(init) + "/root" : "";
}

// Turns lines of "NAME INTERFACE" round: "1 wl_compositor" becomes wl_compositor -> "1". The
// number stays text, ready to be passed back to a "bind" probe. Where an interface is listed more
// than once, the last one wins.
std::map<std::string, std::string> globals(const std::string& listing) {
  std::map<std::string, std::string> by_interface;
  std::istringstream in(listing);
  std::string name, interface;
  while (in >> name >> interface) by_interface[interface] = name;
  return by_interface;
}

void SandboxedSession::SetUp() {
  for (const char* tool : {"bwrap", "sway", "swaymsg", "python3"}) {
    if (::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) != 0) {
      // Skipping returns from SetUp at once and the test body does not run, but TearDown still
      // does.
      GTEST_SKIP() << tool << " missing";
    }
  }
  runtime_ = std::getenv("XDG_RUNTIME_DIR");
}

// A failed ASSERT leaves this function only, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
// The folders must not exist yet, which allows one call per test.
void SandboxedSession::start(const std::vector<std::string>& env, const std::string& apps) {
  auto started = wendro::testing::HeadlessSway::start(
      dir_.path(), "output * bg #000000 solid_color");
  ASSERT_TRUE(started) << started.error().to_string();
  sway_.emplace(std::move(started).value());
  for (const char* name : {"data", "home"}) ASSERT_EQ(::mkdir((dir_ / name).c_str(), 0700), 0);
  // The test's apps, the user's own (those the daemon makes), then the stock ones.
  std::string apps_path = (dir_ / "data/wendro/apps") + ":" + wendro::testing::source_dir() + "/apps";
  if (!apps.empty()) apps_path = apps + ":" + apps_path;
  base::ChildSpec spec;
  // The shell takes the program as `$0` and the log as `$1`, so neither path needs quoting. `exec`
  // keeps the pid: without it `daemon_` would be the shell, and SIGTERM and the search for the
  // daemon's children would go to the wrong process.
  spec.argv = {"sh", "-c", "exec \"$0\" 2>\"$1\"", wendro::testing::program("wendrod"),
               dir_ / "wendrod.log"};
  spec.env_overrides = {"WENDRO_SOCKET=" + socket(), "XDG_DATA_HOME=" + (dir_ / "data"),
                        "HOME=" + (dir_ / "home"), "WENDRO_APPS_PATH=" + apps_path,
                        "WENDRO_BACKEND=fake",
                        "WENDRO_HOST_BIN=" + wendro::testing::program("wendro-host"),
                        "WAYLAND_DISPLAY=" + sway_->display(), "GDK_BACKEND=wayland"};
  spec.env_overrides.insert(spec.env_overrides.end(), env.begin(), env.end());
  auto daemon = base::Child::spawn(spec);
  ASSERT_TRUE(daemon) << daemon.error().to_string();
  daemon_.emplace(std::move(daemon).value());
  auto deadline = Clock::now() + 60s;
  // Pings fail until the daemon listens, so failures here are expected and not reported. One ping
  // may itself take up to 30 s, so the wait can run past the 60 s deadline by about that much.
  while (!ctl({"ping"})) {
    ASSERT_LT(Clock::now(), deadline) << log();
    std::this_thread::sleep_for(100ms);
  }
}

void SandboxedSession::TearDown() {
  // Empty when the test was skipped or `start` failed early. Waiting here lets the daemon end
  // while sway and the temporary folder still exist, as the members are destroyed after TearDown.
  if (daemon_) {
    daemon_->kill(SIGTERM);
    (void)daemon_->wait();
  }
}

std::string SandboxedSession::log() const {
  auto text = base::read_file(dir_ / "wendrod.log");
  return text ? *text : "";
}

bool SandboxedSession::ctl(const std::vector<std::string>& args, std::string* out) {
  base::ChildSpec spec;
  spec.argv = {wendro::testing::program("wendroctl")};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env_overrides = {"WENDRO_SOCKET=" + socket()};
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kPipe;
  auto run = base::run_captured(spec, {}, 30s);
  bool ended_well = run && run->status.success();
  // On success `out` gets stdout alone, so that it can be parsed as JSON; on failure stderr is
  // added for the test's message. It is left untouched when the program could not be run to its
  // end.
  if (out && run) *out = ended_well ? run->out : run->out + run->err;
  return ended_well;
}

nlohmann::json SandboxedSession::ctl_json(const std::vector<std::string>& args) {
  std::string out;
  bool ended_well = ctl(args, &out);
  EXPECT_TRUE(ended_well) << "wendroctl " << args[0] << ": " << out;
  if (!ended_well) return nlohmann::json::object();
  // With exceptions off, bad JSON gives a discarded value, which is turned into an empty object
  // below so that callers can look up keys either way.
  nlohmann::json reply = nlohmann::json::parse(out, nullptr, false);
  EXPECT_FALSE(reply.is_discarded()) << "wendroctl " << args[0] << ": " << out;
  return reply.is_discarded() ? nlohmann::json::object() : reply;
}

nlohmann::json SandboxedSession::sway(const std::vector<std::string>& args) {
  // Sway names its socket after its user and pid. Giving it explicitly keeps swaymsg off any other
  // sway that the environment points to.
  std::string ipc = runtime_ + "/sway-ipc." + std::to_string(::getuid()) + "." +
                    std::to_string(sway_->process().pid()) + ".sock";
  std::vector<std::string> argv = {"swaymsg", "-s", ipc, "-r"};
  argv.insert(argv.end(), args.begin(), args.end());
  return nlohmann::json::parse(run_ok(argv), nullptr, false);
}

// Walks the tree with a stack of its own. The child pushed last is visited first, so of two
// sibling windows A and B, B comes first in the result. Output that was not JSON is no object and
// gives no windows.
std::vector<nlohmann::json> SandboxedSession::views(const std::string& app_id) {
  std::vector<nlohmann::json> found;
  std::vector<nlohmann::json> todo = {sway({"-t", "get_tree"})};
  while (!todo.empty()) {
    nlohmann::json node = std::move(todo.back());
    todo.pop_back();
    if (!node.is_object()) continue;
    // Containers without an `app_id` compare as null, which equals no string. The node is copied
    // before its children are moved out below, so a found window is complete.
    if (node.value("app_id", nlohmann::json()) == app_id) found.push_back(node);
    for (const char* key : {"nodes", "floating_nodes"}) {
      if (node.contains(key)) {
        for (auto& child : node[key]) todo.push_back(std::move(child));
      }
    }
  }
  return found;
}

nlohmann::json SandboxedSession::view(const std::string& app_id) {
  auto found = views(app_id);
  return found.empty() ? nlohmann::json() : found.front();
}

// Gives null at the deadline without failing the test, so the caller must check the result.
nlohmann::json SandboxedSession::wait_for_view(const std::string& app_id) {
  auto deadline = Clock::now() + 90s;
  nlohmann::json found = view(app_id);
  while (found.is_null() && Clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
    found = view(app_id);
  }
  return found;
}

pid_t SandboxedSession::window_sandbox(const std::string& text) {
  for (pid_t child : children_of(daemon_->pid())) {
    auto args = command_line(child);
    // `text` must equal one whole argument; a part of one does not match.
    if (runs_bwrap(args) && std::find(args.begin(), args.end(), text) != args.end()) return child;
  }
  return 0;
}

std::string SandboxedSession::probe_outside(const std::vector<std::string>& args) {
  // After `-c SCRIPT` Python puts the remaining arguments from `sys.argv[1]` on, so `args` starts
  // with "list" or "bind".
  std::vector<std::string> argv = {"python3", "-c", kProbe};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_ok(argv, {"WAYLAND_DISPLAY=" + sway_->display()});
}

std::string SandboxedSession::probe_inside(const std::string& root,
                                           const std::vector<std::string>& args) {
  // The client itself runs outside the sandbox. With root "/proc/42/root" and runtime folder
  // "/run/user/1000" it connects to "/proc/42/root/run/user/1000/wayland-0".
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", kProbe};
  argv.insert(argv.end(), args.begin(), args.end());
  // In the sandbox the display is "wayland-0" in the runtime folder, whatever the session's is.
  return run_ok(argv, {"XDG_RUNTIME_DIR=" + root + runtime_, "WAYLAND_DISPLAY=wayland-0"});
}

}  // namespace wendro::wayland_filter::testing
