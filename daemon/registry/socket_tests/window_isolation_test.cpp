// Real app windows started by the real daemon under a headless sway, as the unprivileged test
// user: what the window's processes hold of the daemon, what code in the window's sandbox can
// read there, and a daemon killed while a window stays open.

#include <fcntl.h>
#include <signal.h>
#include <linux/nsfs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "daemon/core/socket_tests/daemon_fixture.hpp"
#include "testing/headless_sway.hpp"
#include "testing/png_colours.hpp"
#include "testing/screen_picture.hpp"

namespace wendro::daemon::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

std::string test_program(const char* variable, const std::string& name) {
  const char* path = std::getenv(variable);
  return path && *path ? path : wendro::testing::bin_dir() + "/../tests/" + name;
}

struct Process {
  int pid = 0;
  int ppid = 0;
  std::string comm;
};

std::map<int, Process> processes() {
  std::map<int, Process> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = base::read_file(entry.path() / "stat");
    if (!stat) continue;
    auto open = stat->find('('), close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    Process p;
    p.pid = std::stoi(name);
    p.comm = stat->substr(open + 1, close - open - 1);
    std::istringstream rest(stat->substr(close + 2));
    std::string state;
    rest >> state >> p.ppid;
    out[p.pid] = p;
  }
  return out;
}

/// `root` and every process below it.
std::vector<Process> process_tree(int root) {
  auto all = processes();
  std::vector<Process> out;
  std::set<int> in = {root};
  if (all.count(root)) out.push_back(all[root]);
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, p] : all) {
      if (in.count(p.ppid) && !in.count(pid)) {
        in.insert(pid);
        out.push_back(p);
        grew = true;
      }
    }
  }
  return out;
}

/// The sockets a process holds, as "socket:[INODE]" the way /proc shows them. A window host is
/// undumpable, and the kernel keeps its descriptor folder from other processes of its user; but
/// this test's user owns the window's user namespace, which lets it take a copy of each of the
/// host's descriptors and look at that.
std::set<std::string> sockets_of(int pid) {
  std::set<std::string> out;
  base::UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  EXPECT_TRUE(process) << "no pidfd for " << pid;
  if (!process) return out;
  int copied = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    base::UniqueFd copy(static_cast<int>(::syscall(SYS_pidfd_getfd, process.get(), fd, 0)));
    if (!copy) {
      EXPECT_TRUE(errno == EBADF || errno == ESRCH) << pid << " fd " << fd << ": " << errno;
      continue;
    }
    ++copied;
    struct stat st {};
    if (::fstat(copy.get(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      out.insert("socket:[" + std::to_string(st.st_ino) + "]");
    }
  }
  EXPECT_GT(copied, 0) << "no descriptors of " << pid;
  return out;
}

/// Runs a program inside the sandbox of the process `pid` (its user, mount and process
/// namespaces) as the sandbox's own user without privileges, the way code that took over the
/// page would run there. The program's file (argument 0) and the probe's library (argument 3)
/// lie outside the sandbox: each is opened here and reached inside as "/proc/self/fd/N". Its
/// output comes back.
std::optional<base::Captured> run_in_sandbox_of(int pid, std::vector<std::string> argv) {
  std::vector<base::UniqueFd> files;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i != 0 && i != 3) continue;
    files.emplace_back(::open(argv[i].c_str(), O_RDONLY));
    if (!files.back()) return std::nullopt;
    argv[i] = "/proc/self/fd/" + std::to_string(files.back().get());
  }
  std::string ns = "/proc/" + std::to_string(pid) + "/ns/";
  base::UniqueFd user(::open((ns + "user").c_str(), O_RDONLY | O_CLOEXEC));
  base::UniqueFd pids(::open((ns + "pid").c_str(), O_RDONLY | O_CLOEXEC));
  base::UniqueFd mounts(::open((ns + "mnt").c_str(), O_RDONLY | O_CLOEXEC));
  if (!user || !pids || !mounts) return std::nullopt;
  // The sandbox's user namespace may lie inside another that owns its other namespaces: that
  // one is joined first, and the window's own last.
  base::UniqueFd outer(::ioctl(user.get(), NS_GET_PARENT));
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  base::UniqueFd read_end(out[0]), write_end(out[1]);
  pid_t child = ::fork();
  if (child == 0) {
    if (outer && ::setns(outer.get(), CLONE_NEWUSER) != 0) ::_exit(120);
    if (::setns(pids.get(), CLONE_NEWPID) != 0) ::_exit(121);
    if (::setns(mounts.get(), CLONE_NEWNS) != 0) ::_exit(122);
    if (outer && ::setns(user.get(), CLONE_NEWUSER) != 0) ::_exit(123);
    if (!outer && ::setns(user.get(), CLONE_NEWUSER) != 0) ::_exit(124);
    pid_t inner = ::fork();
    if (inner == 0) {
      ::dup2(write_end.get(), STDOUT_FILENO);
      [[maybe_unused]] int changed = ::chdir("/");
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    int status = 0;
    if (inner < 0 || ::waitpid(inner, &status, 0) < 0) ::_exit(125);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
  }
  write_end.reset();
  base::Captured captured;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(read_end.get(), buffer, sizeof buffer)) > 0) captured.out.append(buffer, n);
  int status = 0;
  ::waitpid(child, &status, 0);
  captured.status.exited = WIFEXITED(status);
  captured.status.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return captured;
}

const Process* find_comm(const std::vector<Process>& tree, const std::string& comm) {
  for (const auto& p : tree) {
    if (p.comm == comm) return &p;
  }
  return nullptr;
}

// A page that paints itself one colour and says so through the SDK.
constexpr const char* kPage =
    "<!doctype html><html><head><script src=\"wendro://sdk/wendro.js\"></script></head>"
    "<body style=\"margin:0;background:#3366cc;height:100vh\"><script>"
    "wendro.notify('painted', '');</script></body></html>";

class AppWindowUnderSway : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sway = wendro::testing::HeadlessSway::start(dir_.path(),
                                                     "output * bg #000000 solid_color");
    if (!sway) GTEST_SKIP() << "no headless sway here: " << sway.error().to_string();
    sway_.emplace(std::move(sway).value());
    std::string app = daemon_.root() + "/apps/paint";
    fs::create_directories(app + "/src");
    ASSERT_TRUE(base::write_file_atomic(
        app + "/manifest.toml", "id = \"paint\"\nname = \"Paint\"\nversion = \"1.0.0\"\n"));
    ASSERT_TRUE(base::write_file_atomic(app + "/src/index.html", kPage));
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    daemon_.add_env("XDG_RUNTIME_DIR=" + std::string(runtime ? runtime : ""));
    daemon_.add_env("WAYLAND_DISPLAY=" + sway_->display());
    daemon_.add_env("WENDRO_HOST_BIN=" + wendro::testing::program("wendro-host"));
    daemon_.add_env("WENDRO_SDK_DIR=" + wendro::testing::source_dir() + "/sdk");
  }

  void TearDown() override {
    if (window_ > 0) ::kill(window_, SIGKILL);
  }

  /// Launches the app while a subscriber is connected, and waits until its page has said
  /// through the SDK that it painted: the window got its token and its session works.
  void launch_and_wait(RawClient& subscriber) {
    subscriber.write(R"({"jsonrpc":"2.0","id":1,"method":"events.subscribe"})"
                     "\n");
    json launched = daemon_.call(As::kShell, "apps.launch", {{"id", "paint"}});
    ASSERT_TRUE(launched.contains("result")) << launched.dump() << daemon_.log();
    window_ = launched["result"]["pid"];
    bool painted = false;
    while (!painted) {
      auto line = subscriber.read_line(120s);
      ASSERT_TRUE(line.has_value()) << "the page never said it painted\n" << daemon_.log();
      json message = json::parse(*line, nullptr, false);
      painted = message.is_object() && message.contains("params") &&
                message["params"].value("type", "") == "notification" &&
                message["params"]["notification"].value("title", "") == "painted";
    }
  }

  void expect_painted() {
    // The page is drawn once it has run its script; give the compositor a moment to show it.
    std::string png = dir_ / "screen.png";
    std::optional<wendro::testing::Rgb> centre;
    for (int i = 0; i < 50; ++i) {
      if (wendro::testing::take_screen_picture(sway_->display(), png)) {
        centre = wendro::testing::png_centre_pixel(png);
        if (centre && centre->r == 0x33 && centre->g == 0x66 && centre->b == 0xcc) return;
      }
      std::this_thread::sleep_for(200ms);
    }
    ADD_FAILURE() << "the window's page is not on the screen";
  }

  wendro::testing::TempDir dir_;
  std::optional<wendro::testing::HeadlessSway> sway_;
  Daemon daemon_;
  int window_ = 0;
};

TEST_F(AppWindowUnderSway, TheWindowsProcessesHoldNoneOfTheDaemonsSockets) {
  daemon_.start();
  ASSERT_TRUE(daemon_.running()) << daemon_.log();
  RawClient idle(daemon_.socket());
  RawClient subscriber(daemon_.socket());
  ASSERT_TRUE(idle.connected() && subscriber.connected());
  launch_and_wait(subscriber);
  expect_painted();

  std::set<std::string> daemon_sockets = sockets_of(daemon_.pid());
  // The listening socket, the two clients' connections and the window's own session.
  EXPECT_GE(daemon_sockets.size(), 4u);
  auto tree = process_tree(window_);
  ASSERT_NE(find_comm(tree, "wendro-host"), nullptr);
  EXPECT_NE(find_comm(tree, "WebKitWebProces"), nullptr);
  EXPECT_NE(find_comm(tree, "WebKitNetworkPr"), nullptr);
  for (const auto& p : tree) {
    SCOPED_TRACE(p.comm + " " + std::to_string(p.pid));
    for (const auto& socket : sockets_of(p.pid)) {
      EXPECT_EQ(daemon_sockets.count(socket), 0u) << socket << " is the daemon's";
    }
  }
}

// Sandbox off, the window outlives a daemon that was killed: the next daemon starts at once.
TEST_F(AppWindowUnderSway, ADaemonKilledBesideAnOpenWindowMakesWayForTheNext) {
  daemon_.add_env("WENDRO_SANDBOX=false");
  daemon_.start();
  ASSERT_TRUE(daemon_.running()) << daemon_.log();
  {
    RawClient subscriber(daemon_.socket());
    launch_and_wait(subscriber);
  }
  daemon_.stop(SIGKILL);
  ASSERT_EQ(::kill(window_, 0), 0) << "the window stays open";
  daemon_.start();
  ASSERT_TRUE(daemon_.running()) << daemon_.log();
  EXPECT_EQ(daemon_.call(As::kOther, "ping")["result"]["pong"], true) << daemon_.log();
}

// Code that took over the page runs whatever it finds in the sandbox; it finds nothing that
// makes it the window, whether it presents what it read to host.hello or acts as a frame
// from a second host program it starts with a library of its own.
TEST_F(AppWindowUnderSway, NothingInTheWindowsSandboxCanActAsTheWindow) {
  daemon_.start();
  ASSERT_TRUE(daemon_.running()) << daemon_.log();
  RawClient subscriber(daemon_.socket());
  launch_and_wait(subscriber);
  auto tree = process_tree(window_);
  const Process* host = find_comm(tree, "wendro-host");
  ASSERT_NE(host, nullptr);
  base::ChildSpec spec;
  spec.argv = {test_program("WENDRO_TEST_SANDBOX_PROBE", "sandbox_probe"), daemon_.socket(),
               wendro::testing::program("wendro-host"),
               test_program("WENDRO_TEST_FRAME_PRELOAD", "libframe_probe_preload.so"), "0"};
  auto run = run_in_sandbox_of(host->pid, spec.argv);
  ASSERT_TRUE(run.has_value());
  ASSERT_TRUE(run->status.success()) << run->status.describe() << "\n" << run->out;
  const std::string& out = run->out;
  SCOPED_TRACE(out.substr(0, 20000));

  EXPECT_NE(out.find(" wendro-host\n"), std::string::npos) << "it sees the host";
  EXPECT_NE(out.find(" WebKitWebProces\n"), std::string::npos) << "and the page's process";
  EXPECT_NE(out.find("hello-accepted 0\n"), std::string::npos);
  // The host, undumpable, keeps its environment and memory to itself; the page's processes
  // are open to it but hold no token.
  std::istringstream lines(out);
  std::string host_pid;
  std::set<std::string> refused;
  int frame_replies = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("seen ") && line.ends_with(" wendro-host")) {
      host_pid = line.substr(5, line.find(' ', 5) - 5);
    }
    if (line.starts_with("refused ")) refused.insert(line.substr(8));
    if (line.starts_with("reply ")) {
      EXPECT_EQ(line.find("\"result\""), std::string::npos) << line;
    }
    if (line.starts_with("reply frame ")) {
      ++frame_replies;
      EXPECT_EQ(line.find("-32003"), std::string::npos) << "a host program is a frame: " << line;
    }
    if (line.starts_with("reply self ")) {
      EXPECT_NE(line.find("-32003"), std::string::npos) << line;
    }
  }
  EXPECT_GT(frame_replies, 0);
  EXPECT_TRUE(refused.count(host_pid + " environ")) << host_pid;
  EXPECT_TRUE(refused.count(host_pid + " mem")) << host_pid;

  // And the window goes on working.
  EXPECT_EQ(::kill(window_, 0), 0);
  expect_painted();
}

}  // namespace
}  // namespace wendro::daemon::testing
