// A real app window, started by the real daemon under headless sway, and a raw Wayland client
// on the display socket of that window's own sandbox, as code that took over the page has it.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "testing/headless_sway.hpp"
#include "testing/test_env.hpp"
#include "wayland-filter/allowed_globals.hpp"

namespace wendro::wayland_filter {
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
        d = s.recv(65536)
        if not d: out.append(("end",)); return out
        buf += d
send(1, 1, struct.pack("=I", 2)); send(1, 0, struct.pack("=I", 3))
for m in until(3):
    if m[0] == 2 and m[1] == 0:
        n = struct.unpack("=I", m[2][4:8])[0]
        if sys.argv[1] == "list": print(struct.unpack("=I", m[2][:4])[0], m[2][8:8 + n - 1].decode())
if sys.argv[1] == "bind":
    send(2, 0, struct.pack("=I", int(sys.argv[2])) + text(sys.argv[3]) + struct.pack("=II", 1, 4))
    send(1, 0, struct.pack("=I", 5))
    for m in until(5):
        if m[0] == 1 and m[1] == 0: print("error", m[2][12:].split(b"\0")[0].decode())
        elif m == ("end",): print("end")
        elif m[0] == 5: print("alive")
)";

std::string run_ok(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  base::ChildSpec spec;
  spec.argv = argv;
  spec.env_overrides = env;
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kPipe;
  auto run = base::run_captured(spec, {}, 60s);
  EXPECT_TRUE(run && run->status.success())
      << argv[0] << ": " << (run ? run->err + run->status.describe() : run.error().to_string());
  return run ? run->out : "";
}

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                   "/children");
  pid_t pid;
  while (in >> pid) out.push_back(pid);
  return out;
}

std::string first_arg(pid_t pid) {
  auto text = base::read_file("/proc/" + std::to_string(pid) + "/cmdline");
  return text ? text->substr(0, text->find('\0')) : "";
}

// The host under bwrap: the descendant that runs the host program.
pid_t find_host(pid_t bwrap, const std::string& host) {
  std::vector<pid_t> todo = {bwrap};
  while (!todo.empty()) {
    pid_t pid = todo.back();
    todo.pop_back();
    if (pid != bwrap && first_arg(pid) == host) return pid;
    for (pid_t c : children_of(pid)) todo.push_back(c);
  }
  return 0;
}

class SandboxedWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"bwrap", "sway", "swaymsg", "python3"}) {
      if (::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) != 0) {
        GTEST_SKIP() << tool << " missing";
      }
    }
    runtime_ = std::getenv("XDG_RUNTIME_DIR");
    auto sway = testing::HeadlessSway::start(dir_.path(), "output * bg #000000 solid_color");
    ASSERT_TRUE(sway) << sway.error().to_string();
    sway_.emplace(std::move(sway).value());
    for (const char* name : {"data", "home"}) ASSERT_EQ(::mkdir((dir_ / name).c_str(), 0700), 0);
    base::ChildSpec spec;
    spec.argv = {"sh", "-c", "exec \"$0\" 2>\"$1\"", testing::program("wendrod"),
                 dir_ / "wendrod.log"};
    spec.env_overrides = {"WENDRO_SOCKET=" + socket(), "XDG_DATA_HOME=" + (dir_ / "data"),
                          "HOME=" + (dir_ / "home"),
                          "WENDRO_APPS_PATH=" + testing::source_dir() + "/apps",
                          "WENDRO_BACKEND=fake",
                          "WENDRO_HOST_BIN=" + testing::program("wendro-host"),
                          "WAYLAND_DISPLAY=" + sway_->display(), "GDK_BACKEND=wayland"};
    auto daemon = base::Child::spawn(spec);
    ASSERT_TRUE(daemon) << daemon.error().to_string();
    daemon_.emplace(std::move(daemon).value());
    auto deadline = Clock::now() + 60s;
    while (!ctl({"ping"})) {
      ASSERT_LT(Clock::now(), deadline) << log();
      std::this_thread::sleep_for(100ms);
    }
  }

  void TearDown() override {
    if (daemon_) {
      daemon_->kill(SIGTERM);
      (void)daemon_->wait();
    }
  }

  std::string socket() const { return dir_ / "wendrod.sock"; }
  std::string log() const {
    auto text = base::read_file(dir_ / "wendrod.log");
    return text ? *text : "";
  }
  bool ctl(const std::vector<std::string>& args, std::string* out = nullptr) {
    base::ChildSpec spec;
    spec.argv = {testing::program("wendroctl")};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env_overrides = {"WENDRO_SOCKET=" + socket()};
    spec.out = base::Stdio::kPipe;
    spec.err = base::Stdio::kNull;
    auto run = base::run_captured(spec, {}, 30s);
    if (out && run) *out = run->out;
    return run && run->status.success();
  }
  bool window_shown(const std::string& app_id) {
    std::string ipc = runtime_ + "/sway-ipc." + std::to_string(::getuid()) + "." +
                      std::to_string(sway_->process().pid()) + ".sock";
    return run_ok({"swaymsg", "-s", ipc, "-t", "get_tree"}).find("\"app_id\": \"" + app_id) !=
           std::string::npos;
  }
  // The probe on the session's own socket: what the shell and the tests' tools see.
  std::string probe_outside(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"python3", "-c", kProbe};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_ok(argv, {"WAYLAND_DISPLAY=" + sway_->display()});
  }
  // The probe on the socket the window's sandbox holds, reached through the root folder of a
  // process in it: exactly what any program run in that sandbox connects to.
  std::string probe_inside(pid_t host, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", kProbe};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_ok(argv, {"XDG_RUNTIME_DIR=/proc/" + std::to_string(host) + "/root" + runtime_,
                         "WAYLAND_DISPLAY=wayland-0"});
  }

  testing::TempDir dir_;
  std::string runtime_;
  std::optional<testing::HeadlessSway> sway_;
  std::optional<base::Child> daemon_;
};

std::map<std::string, std::string> globals(const std::string& listing) {
  std::map<std::string, std::string> by_interface;
  std::istringstream in(listing);
  std::string name, interface;
  while (in >> name >> interface) by_interface[interface] = name;
  return by_interface;
}

TEST_F(SandboxedWindow, ARawClientInsideSeesOnlyTheAllowlistAndIsCutOffForAHiddenBind) {
  std::string launched;
  ASSERT_TRUE(ctl({"launch", "files"}, &launched)) << log();
  auto deadline = Clock::now() + 90s;
  while (!window_shown("wendro.files")) {
    ASSERT_LT(Clock::now(), deadline) << "the window never opened\n" << log();
    std::this_thread::sleep_for(200ms);
  }
  pid_t bwrap = 0;
  auto at = launched.find("\"pid\":");
  ASSERT_NE(at, std::string::npos) << launched;
  bwrap = std::stoi(launched.substr(at + 6));
  pid_t host = find_host(bwrap, testing::program("wendro-host"));
  ASSERT_GT(host, 0) << "no host under " << bwrap;

  auto outside = globals(probe_outside({"list"}));
  auto inside = globals(probe_inside(host, {"list"}));
  ASSERT_GT(outside.size(), inside.size());
  std::set<std::string> hidden;
  for (const auto& [interface, name] : outside) {
    EXPECT_EQ(inside.count(interface) == 1, global_allowed(interface)) << interface;
    if (!global_allowed(interface)) hidden.insert(interface);
  }
  for (const char* privileged :
       {"zwp_virtual_keyboard_manager_v1", "zwlr_virtual_pointer_manager_v1",
        "zwlr_screencopy_manager_v1", "zwlr_data_control_manager_v1", "zwlr_layer_shell_v1",
        "zwlr_foreign_toplevel_manager_v1", "zwlr_output_power_manager_v1",
        "zwp_input_method_manager_v2", "zwp_keyboard_shortcuts_inhibit_manager_v1",
        "org_kde_kwin_idle"}) {
    EXPECT_EQ(hidden.count(privileged), 1u) << privileged;
  }

  // Each privileged global the issue names, by its real name: refused and cut off.
  for (const char* interface : {"zwp_virtual_keyboard_manager_v1", "zwlr_screencopy_manager_v1",
                                "zwlr_layer_shell_v1"}) {
    SCOPED_TRACE(interface);
    std::string said = probe_inside(host, {"bind", outside[interface], interface});
    EXPECT_EQ(said, "error invalid global " + std::string(interface) + " (" + outside[interface] +
                        ")\nend\n");
  }
  // An allowed one works as before.
  EXPECT_EQ(probe_inside(host, {"bind", inside["wl_seat"], "wl_seat"}), "alive\n");

  // The window itself lives on with the filtered display.
  EXPECT_EQ(::kill(host, 0), 0);
  EXPECT_TRUE(window_shown("wendro.files"));
  EXPECT_NE(log().find("wendro-wayland-filter: client "), std::string::npos) << log();
}

}  // namespace
}  // namespace wendro::wayland_filter
