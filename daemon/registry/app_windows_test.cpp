// Starting windows with a compiled stand-in for wendro-host: app windows (plain and under real
// bubblewrap), launching, the system windows, the installer checks and the sign-in browser.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "daemon/registry/app_discovery.hpp"
#include "daemon/registry/app_repo.hpp"
#include "daemon/registry/app_windows.hpp"
#include "daemon/registry/registry_hooks.hpp"
#include "daemon/registry/registry_methods.hpp"
#include "daemon/registry/stock_sync.hpp"
#include "daemon/registry/system_windows.hpp"
#include "daemon/registry/testing/registry_test_util.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::registry {
namespace {

using test::EnvVar;
using test::read_file;
using test::write_file;

// The stand-in host: named by the environment, else beside this test binary (where the build
// puts it, and where a staged copy of the tests keeps it).
std::string stub_host() {
  const char* path = ::getenv("WENDRO_REGISTRY_STUB_HOST");
  if (path && *path) return path;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  return (self.parent_path() / "registry_stub_host").string();
}

template <class F>
bool wait_for(F done) {
  // Generous for a loaded machine; the wait ends as soon as `done` holds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// What the stub host wrote: its arguments (argv[0] first), its environment, the token it read
// from its --token-fd and the descriptors it was started with.
struct Record {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string token;
  std::string fds;
};

Record read_record(const std::string& path) {
  EXPECT_TRUE(wait_for([&] { return test::exists(path); })) << path;
  Record r;
  for (const auto& line : test::lines(read_file(path))) {
    if (line.starts_with("arg:")) r.args.push_back(line.substr(4));
    if (line.starts_with("token:")) r.token = line.substr(6);
    if (line.starts_with("fds:")) r.fds = line.substr(4);
    if (line.starts_with("env:")) {
      auto eq = line.find('=');
      r.env[line.substr(4, eq - 4)] = line.substr(eq + 1);
    }
  }
  return r;
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

size_t host_count(const core::State& state) { return core::lock_state(state)->hosts.size(); }

class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(stub_host().empty());
    user = tmp / "user";
    stock = tmp / "stock";
    state = test::make_state({user, stock}, user, tmp / "data", stub_host());
    test::write_package(stock + "/notes", "notes", "Notes", "1.0.0");
  }
  void TearDown() override { set_registry_hooks({}); }

  WindowRequest request(core::HostKind kind = core::HostKind::app()) {
    WindowRequest r;
    r.kind = kind;
    r.app_id = "notes";
    r.package_dir = stock + "/notes";
    r.data_folder = tmp / "data/data/notes";
    r.builtin = true;
    return r;
  }

  testing::TempDir tmp;
  std::string user, stock;
  core::StatePtr state;
};

TEST_F(Windows, TokensAreFreshHex) {
  auto a = new_host_token();
  auto b = new_host_token();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST_F(Windows, UnsandboxedPreviewGetsItsArgumentsTokenAndTableEntry) {
  EnvVar off("WENDRO_SANDBOX", "off");
  EnvVar record("STUB_HOST_RECORD", tmp / "record");
  EnvVar sleep("STUB_HOST_SLEEP_MS", "60000");
  auto req = request(core::HostKind::preview(7));
  req.args = {"--preview", "7"};
  auto started = start_app_window(state, std::move(req));
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_TRUE(test::exists(tmp / "data/data/notes/webkit"));

  Record r = read_record(tmp / "record");
  EXPECT_EQ(r.args, (std::vector<std::string>{stub_host(), stock + "/notes", "--preview", "7",
                                              "--data-dir", tmp / "data/data/notes",
                                              "--token-fd", "3"}));
  EXPECT_EQ(r.env["WENDRO_APP_ID"], "notes");
  // The token comes on its own descriptor, never in the environment; nothing else of the
  // daemon's descriptors comes along.
  EXPECT_EQ(r.token, started->token);
  EXPECT_EQ(r.env.count("WENDRO_HOST_TOKEN"), 0u);
  EXPECT_EQ(r.fds, "0 1 2 3");
  {
    auto locked = core::lock_state(*state);
    ASSERT_EQ(locked->hosts.count(started->token), 1u);
    const auto& entry = locked->hosts.at(started->token);
    EXPECT_EQ(entry.kind, core::HostKind::preview(7));
    EXPECT_EQ(entry.app_id, "notes");
    EXPECT_EQ(entry.package_dir, stock + "/notes");
    EXPECT_EQ(entry.data_folder, tmp / "data/data/notes");
    EXPECT_TRUE(entry.builtin);
  }

  // A preview ends with its job: dropping the handle kills the host.
  pid_t pid = started->child.pid();
  std::string token = started->token;
  { auto gone = std::move(started).value(); }
  EXPECT_TRUE(process_gone(pid));
  forget_host(state, token);
  EXPECT_EQ(host_count(*state), 0u);
  forget_host(std::weak_ptr<core::State>(), token);  // a gone state is no fault
}

TEST_F(Windows, WrapperComesFirstWithItsEnvironment) {
  EnvVar off("WENDRO_SANDBOX", "0");
  EnvVar record("STUB_HOST_RECORD", tmp / "record");
  auto req = request(core::HostKind::test());
  req.args = {"--test", "--report", "r.json", "--screenshot", "s.png"};
  req.wrapper = CommandWrapper{"/usr/bin/env", {"-u", "NOTHING"}, {{"WLR_BACKENDS", "headless"}}};
  auto started = start_app_window(state, std::move(req));
  ASSERT_TRUE(started) << started.error().message;
  Record r = read_record(tmp / "record");
  EXPECT_EQ(r.args, (std::vector<std::string>{stub_host(), stock + "/notes", "--test", "--report",
                                              "r.json", "--screenshot", "s.png", "--data-dir",
                                              tmp / "data/data/notes", "--token-fd", "3"}));
  EXPECT_EQ(r.env["WLR_BACKENDS"], "headless");
  EXPECT_EQ(r.token, started->token);
  ASSERT_TRUE(started->child.wait());
}

TEST_F(Windows, SandboxedCommandWithAWrapperRunsTheBindScript) {
  EnvVar on("WENDRO_SANDBOX", std::nullopt);
  EnvVar xdg("XDG_RUNTIME_DIR", "/run/user/5");
  auto req = request(core::HostKind::test());
  req.wrapper = CommandWrapper{"cage", {"--"}, {}};
  auto cmd = window_command(*state, req);
  ASSERT_GE(cmd.argv.size(), 6u);
  EXPECT_EQ((std::vector<std::string>(cmd.argv.begin(), cmd.argv.begin() + 6)),
            (std::vector<std::string>{"cage", "--", "sh", "-c", kWrapperScript,
                                      "/run/user/5/wayland-0"}));
  // Then the number of sandbox options: everything up to the host program that runs.
  const std::vector<std::string> run_host = {"--chdir", "/", stub_host()};
  auto options_end = std::search(cmd.argv.begin(), cmd.argv.end(), run_host.begin(),
                                 run_host.end());
  ASSERT_NE(options_end, cmd.argv.end());
  EXPECT_EQ(cmd.argv[6], std::to_string(options_end + 2 - cmd.argv.begin() - 7));
  EXPECT_EQ(cmd.argv[7], "--die-with-parent");
  // No Wayland bind of the daemon's own display: the script binds the wrapper's.
  for (const auto& a : cmd.argv) EXPECT_NE(a, "/run/user/5/wayland-0:x");
  EXPECT_EQ(std::count(cmd.argv.begin(), cmd.argv.end(), "/run/user/5/wayland-0"), 1);
  EXPECT_TRUE(cmd.env_overrides.empty());

  auto plain = window_command(*state, request());
  EXPECT_EQ(plain.argv[0], "bwrap");
  EXPECT_EQ((std::vector<std::string>(plain.argv.end() - 6, plain.argv.end())),
            (std::vector<std::string>{stub_host(), stock + "/notes", "--data-dir",
                                      tmp / "data/data/notes", "--token-fd", "3"}));
  EXPECT_TRUE(plain.env_overrides.empty());
  for (const auto& command : {cmd.argv, plain.argv}) {
    EXPECT_EQ(std::count(command.begin(), command.end(), "WENDRO_HOST_TOKEN"), 0);
  }
}

TEST_F(Windows, SandboxedHostRunsUnderRealBubblewrap) {
  EnvVar on("WENDRO_SANDBOX", "1");
  std::string run = tmp / "run";
  std::filesystem::create_directories(run);
  ::chmod(run.c_str(), 0700);
  write_file(run + "/wayland-0", "");
  write_file(run + "/wendro/wendrod.sock", "");
  std::filesystem::create_directories(tmp / "sdk");
  EnvVar xdg("XDG_RUNTIME_DIR", run);
  EnvVar display("WAYLAND_DISPLAY", std::nullopt);
  EnvVar socket("WENDRO_SOCKET", std::nullopt);
  EnvVar sdk("WENDRO_SDK_DIR", tmp / "sdk");
  EnvVar secret("ANTHROPIC_API_KEY", "sk-ant-secret");
  auto started = start_app_window(state, request());
  ASSERT_TRUE(started) << started.error().message;
  auto status = started->child.wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << status->describe();
  // The stub writes into the only data folder it can see.
  Record r = read_record(tmp / "data/data/notes/webkit/record");
  EXPECT_EQ(r.token, started->token);
  EXPECT_EQ(r.env.count("WENDRO_HOST_TOKEN"), 0u);
  EXPECT_EQ(r.fds, "0 1 2 3");
  EXPECT_EQ(r.env["WENDRO_APP_ID"], "notes");
  EXPECT_EQ(r.env["WAYLAND_DISPLAY"], "wayland-0");
  EXPECT_EQ(r.env["WENDRO_SOCKET"], run + "/wendro/wendrod.sock");
  EXPECT_EQ(r.env.count("ANTHROPIC_API_KEY"), 0u);
  EXPECT_EQ(r.env.count("STUB_HOST_RECORD"), 0u);
}

// A wrapper's display under a runtime folder below /tmp: the sandbox's fresh /tmp must not
// cover it. The host is a script that tells whether it sees a display.
TEST_F(Windows, WrapperDisplayBelowTmpIsSeenBySandboxedHost) {
  EnvVar on("WENDRO_SANDBOX", "1");
  char made[] = "/tmp/wendro-run-XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  std::string run = made;
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{run};
  write_file(run + "/wrapper-display", "");
  write_file(run + "/wendro/wendrod.sock", "");
  std::filesystem::create_directories(tmp / "sdk");
  std::string host = tmp / "host.sh";
  write_file(host,
             "#!/bin/sh\n"
             "while [ \"$1\" != --data-dir ]; do shift; done; data=$2\n"
             "if [ -e \"$XDG_RUNTIME_DIR/wayland-0\" ]; then echo seen; else echo missing; fi"
             " > \"$data/webkit/display\"\n");
  ::chmod(host.c_str(), 0755);
  EnvVar xdg("XDG_RUNTIME_DIR", run);
  EnvVar display("WAYLAND_DISPLAY", std::nullopt);
  EnvVar socket("WENDRO_SOCKET", std::nullopt);
  EnvVar sdk("WENDRO_SDK_DIR", tmp / "sdk");
  auto scripted = test::make_state({user, stock}, user, tmp / "data", host);
  auto req = request(core::HostKind::test());
  req.wrapper = CommandWrapper{"/usr/bin/env", {}, {{"WAYLAND_DISPLAY", "wrapper-display"}}};
  auto started = start_app_window(scripted, std::move(req));
  ASSERT_TRUE(started) << started.error().message;
  auto status = started->child.wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << status->describe();
  EXPECT_EQ(read_file(tmp / "data/data/notes/webkit/display"), "seen\n");
}

TEST_F(Windows, FailedStartLeavesNoEntry) {
  EnvVar off("WENDRO_SANDBOX", "0");
  auto broken = test::make_state({stock}, user, tmp / "data", tmp / "no-such-host");
  auto started = start_app_window(broken, request());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, proto::kLaunchFailed);
  EXPECT_EQ(started.error().message.rfind("starting the app window: ", 0), 0u)
      << started.error().message;
  EXPECT_EQ(host_count(*broken), 0u);

  write_file(tmp / "data/data/blocked", "a file where a folder must go");
  auto req = request();
  req.data_folder = tmp / "data/data/blocked";
  auto blocked = start_app_window(state, std::move(req));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message.rfind("creating " + tmp / "data/data/blocked/webkit: ", 0),
            0u)
      << blocked.error().message;
}

TEST_F(Windows, LaunchWatchesTheWindowAndForgetsItsToken) {
  EnvVar off("WENDRO_SANDBOX", "0");
  EnvVar record("STUB_HOST_RECORD", tmp / "record");
  EnvVar sleep("STUB_HOST_SLEEP_MS", "300");
  EnvVar code("STUB_HOST_EXIT", "3");
  std::vector<std::string> asked;
  RegistryHooks hooks;
  hooks.migrate_app_data = [](const core::StatePtr&, const std::string&,
                              const std::string&) -> base::Result<int> { return 2; };
  hooks.request_permissions = [&asked](const core::StatePtr&, const proto::AppInfo& app) {
    asked.push_back(app.id);
  };
  set_registry_hooks(hooks);

  core::Intent intent;
  intent.action = "open";
  intent.path = "/home/u/a.txt";
  test::StderrCapture log(tmp / "log");
  auto launched = launch_app(state, "notes", intent);
  ASSERT_TRUE(launched) << launched.error().message;
  EXPECT_EQ(launched->id, "notes");
  EXPECT_GT(launched->pid, 0u);
  EXPECT_EQ(asked, (std::vector<std::string>{"notes"}));
  Record r = read_record(tmp / "record");
  ASSERT_EQ(r.args.size(), 8u);
  EXPECT_EQ(r.args[2], "--intent");
  EXPECT_EQ(r.args[3], core::serialize_intent(intent));
  EXPECT_EQ(r.args[4], "--data-dir");
  EXPECT_EQ(r.args[5], tmp / "data/data/notes");
  EXPECT_EQ(r.args[6], "--token-fd");
  // The host is known while it runs and forgotten once it has exited.
  EXPECT_TRUE(wait_for([&] { return host_count(*state) == 0; }));
  EXPECT_TRUE(process_gone(static_cast<pid_t>(launched->pid)));
  std::string pid = std::to_string(launched->pid);
  std::string logged = log.text();
  EXPECT_NE(logged.find(": launched notes (wendro.notes) pid " + pid + "\n"), std::string::npos)
      << logged;
  EXPECT_NE(logged.find(": applied 2 migration(s)\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find(": notes (pid " + pid + ") exited: exit status: 3\n"), std::string::npos)
      << logged;

  auto unknown = launch_app(state, "nothing");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), proto::rpc_error(proto::kNoSuchApp, "no app nothing"));
}

TEST_F(Windows, FailedMigrationStartsNoWindow) {
  EnvVar off("WENDRO_SANDBOX", "0");
  EnvVar record("STUB_HOST_RECORD", tmp / "record");
  RegistryHooks hooks;
  hooks.migrate_app_data = [](const core::StatePtr&, const std::string&,
                              const std::string&) -> base::Result<int> {
    return base::Error("no such table: notes").context("applying 002.sql");
  };
  set_registry_hooks(hooks);
  auto launched = launch_app(state, "notes");
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(),
            proto::rpc_error(proto::kLaunchFailed,
                             "notes: data migration failed: applying 002.sql: no such table: notes"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(test::exists(tmp / "record"));
  EXPECT_EQ(host_count(*state), 0u);
}

TEST_F(Windows, NativeProgramsComeFromTheStockManifest) {
  test::write_package(stock + "/term", "term", "Terminal", "1.0.0", {}, "native = \"terminal\"\n");
  StockSyncContext ctx;
  ctx.search_path = {user, stock};
  ctx.user_apps_dir = user;
  sync_stock_with(ctx);
  // The user's version drops the key; the stock version still decides.
  write_file(user + "/term/manifest.toml", test::manifest_text("term", "Terminal", "1.0.1"));
  ASSERT_TRUE(commit_working_changes(user + "/term", "Mine\n\nRequest: mine\n"));
  auto term = find_app(*state, "term");
  ASSERT_TRUE(term);
  EXPECT_EQ(native_program(*term), "foot");

  test::write_package(user + "/web", "web", "Web", "1.0.0", {}, "native = \"web\"\n");
  auto web = find_app(*state, "web");
  ASSERT_TRUE(web);
  EXPECT_FALSE(web->builtin);
  EXPECT_EQ(native_program(*web), std::nullopt);

  // Launching runs the program found on PATH, with no window and no token.
  write_file(tmp / "bin/foot", "#!/bin/sh\necho started > \"$FOOT_RECORD\"\n");
  ::chmod((tmp / "bin/foot").c_str(), 0755);
  EnvVar path("PATH", tmp / "bin" + ":" + ::getenv("PATH"));
  EnvVar rec("FOOT_RECORD", tmp / "foot-ran");
  auto launched = launch_app(state, "term");
  ASSERT_TRUE(launched) << launched.error().message;
  EXPECT_TRUE(wait_for([&] { return test::exists(tmp / "foot-ran"); }));
  EXPECT_EQ(host_count(*state), 0u);
}

TEST_F(Windows, SessionManifestNeverWidensAStockApp) {
  test::write_package(stock + "/files", "files", "Files", "1.0.0", {},
                      "[permissions]\nfiles = \"own\"\nsystem = false\n");
  StockSyncContext ctx;
  ctx.search_path = {user, stock};
  ctx.user_apps_dir = user;
  sync_stock_with(ctx);
  std::string app = user + "/files";
  write_file(app + "/manifest.toml",
             test::manifest_text("files", "Files", "1.0.1",
                                 "[permissions]\nfiles = \"documents\"\nsystem = true\n"));
  auto session = session_manifest(app, true);
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(session->permissions.files, "own");
  EXPECT_FALSE(session->permissions.system);
  // Not built-in: the package's own manifest as it stands.
  auto own = session_manifest(app, false);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->permissions.files, "documents");
  EXPECT_TRUE(own->permissions.system);
}

TEST(WaitStatus, Describes) {
  EXPECT_EQ(describe_wait_status(3 << 8), "exit status: 3");
  EXPECT_EQ(describe_wait_status(SIGKILL), "signal: 9 (SIGKILL)");
  EXPECT_EQ(describe_wait_status(SIGSEGV | 0x80), "signal: 11 (SIGSEGV) (core dumped)");
}

TEST_F(Windows, SystemWindowsStartWithoutTheModelCredentials) {
  EnvVar record("STUB_HOST_RECORD", tmp / "record");
  EnvVar key("ANTHROPIC_API_KEY", "sk-ant-secret");
  EnvVar token("ANTHROPIC_AUTH_TOKEN", "secret");
  std::atomic<int> checks = 0;
  RegistryHooks hooks;
  hooks.check_updates = [&checks](const core::StatePtr&) { ++checks; };
  set_registry_hooks(hooks);

  auto pid = open_system_window(state, "--updates");
  ASSERT_TRUE(pid) << pid.error().message;
  Record r = read_record(tmp / "record");
  EXPECT_EQ(r.args, (std::vector<std::string>{stub_host(), "--updates"}));
  EXPECT_EQ(r.env.count("ANTHROPIC_API_KEY"), 0u);
  EXPECT_EQ(r.env.count("ANTHROPIC_AUTH_TOKEN"), 0u);
  EXPECT_TRUE(wait_for([&] { return checks == 1; }));

  test::StderrCapture log(tmp / "log");
  auto users = open_system_window(state, "--users");
  ASSERT_TRUE(users);
  EXPECT_NE(users.value(), pid.value());
  EXPECT_NE(log.text().find(": --users window " + std::to_string(users.value()) + "\n"),
            std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(checks, 1);

  auto installed = open_system_window(state, "--install-disk", (tmp / "no-marker").c_str());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), proto::rpc_error(proto::kNotPermitted,
                                                "WendroShell is already installed on this computer"));
  write_file(tmp / "live", "");
  EXPECT_TRUE(open_system_window(state, "--install-disk", (tmp / "live").c_str()));

  auto broken = test::make_state({stock}, user, tmp / "data", tmp / "no-such-host");
  auto failed = open_system_window(broken, "--users");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, proto::kInternalError);
  EXPECT_EQ(failed.error().message.rfind("opening --users: ", 0), 0u) << failed.error().message;
}

TEST_F(Windows, InstallerChecksThePackagePath) {
  std::string home = tmp / "home";
  write_file(home + "/x.deb", "deb");
  write_file(home + "/y.DEB", "deb");
  write_file(home + "/z.debs", "deb");
  std::filesystem::create_directories(home + "/dir.deb");
  std::filesystem::create_symlink(home + "/x.deb", home + "/link.deb");
  write_file(tmp / "outside/x.deb", "deb");
  std::filesystem::create_symlink(home, tmp / "homelink");
  EnvVar record("STUB_HOST_RECORD", tmp / "record");
  EnvVar home_var("HOME", home + "/");

  struct Case {
    std::string path;
    std::string error;  // empty: a window opens
  };
  const std::vector<Case> cases = {
      {"x.deb", "the path must be absolute"},
      {"", "the path must be absolute"},
      {home + "/missing.deb", "no such file"},
      {home + "/link.deb", "that isn't a regular file"},
      {home + "/dir.deb", "that isn't a regular file"},
      {home + "/z.debs", "only .deb packages can be installed"},
      {tmp / "outside/x.deb", "the package must be in your home folder"},
      {home + "/../home/y.DEB", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    test::StderrCapture log(tmp / "log");
    auto pid = install_deb_request(state, c.path);
    std::string logged = log.text();
    if (c.error.empty()) {
      ASSERT_TRUE(pid) << pid.error().message;
      EXPECT_NE(logged.find(": installer " + std::to_string(pid.value()) + " for " + home +
                            "/y.DEB\n"),
                std::string::npos)
          << logged;
      Record r = read_record(tmp / "record");
      EXPECT_EQ(r.args, (std::vector<std::string>{stub_host(), "--install-deb", home + "/y.DEB"}));
    } else {
      ASSERT_FALSE(pid);
      EXPECT_EQ(pid.error(), proto::rpc_error(proto::kInvalidParams, c.error));
      EXPECT_EQ(logged, "");
    }
  }
  // A home folder that is itself a link: no resolved path lies inside it.
  EnvVar linked("HOME", tmp / "homelink");
  auto refused = install_deb_request(state, tmp / "homelink/x.deb");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the package must be in your home folder");
  EnvVar unset("HOME", std::nullopt);
  EXPECT_FALSE(install_deb_request(state, home + "/x.deb"));
}

TEST_F(Windows, SigninBrowserOpensOnlySigninPages) {
  EnvVar off("WENDRO_SANDBOX", "false");
  EnvVar sleep("STUB_HOST_SLEEP_MS", "60000");
  struct Case {
    std::string url;
    std::int64_t code;  // 0: a window opens
    std::string message;
  };
  const std::vector<Case> cases = {
      {"http://claude.ai/login", proto::kNotPermitted,
       "WendroShell only opens sign-in pages here, not claude.ai"},
      {"https://claude.ai:8443/login", proto::kNotPermitted,
       "WendroShell only opens sign-in pages here, not claude.ai"},
      {"https://Example.COM/", proto::kNotPermitted,
       "WendroShell only opens sign-in pages here, not example.com"},
      {"https://notclaude.ai/", proto::kNotPermitted,
       "WendroShell only opens sign-in pages here, not notclaude.ai"},
      {"https://claude.ai:443/oauth?x=1", 0, ""},
      {"https://console.anthropic.com/login", 0, ""},
  };
  std::vector<std::uint32_t> opened;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto pid = open_signin_browser(state, c.url);
    if (c.code == 0) {
      ASSERT_TRUE(pid) << pid.error().message;
      opened.push_back(pid.value());
    } else {
      ASSERT_FALSE(pid);
      EXPECT_EQ(pid.error(), proto::rpc_error(c.code, c.message));
    }
  }
  auto bad = open_signin_browser(state, "not a url");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, proto::kInvalidParams);
  EXPECT_EQ(bad.error().message.rfind("bad URL: ", 0), 0u) << bad.error().message;

  EXPECT_EQ(core::lock_state(*state)->signin_browsers, opened);
  // Spare the first, close the second through its own process handle.
  test::StderrCapture log(tmp / "log");
  close_signin_browsers(state, {opened[0]});
  std::string closed = log.text();
  EXPECT_EQ(test::lines(closed).size(), 1u) << closed;
  EXPECT_TRUE(closed.ends_with(": closed browser window " + std::to_string(opened[1]) + "\n"))
      << closed;
  EXPECT_EQ(core::lock_state(*state)->signin_browsers, std::vector<std::uint32_t>{opened[0]});
  EXPECT_TRUE(wait_for([&] { return process_gone(static_cast<pid_t>(opened[1])); }));
  EXPECT_FALSE(process_gone(static_cast<pid_t>(opened[0])));
  close_signin_browsers(state);
  EXPECT_TRUE(core::lock_state(*state)->signin_browsers.empty());
  EXPECT_TRUE(wait_for([&] { return process_gone(static_cast<pid_t>(opened[0])); }));
  close_signin_browsers(state);  // nothing left: nothing happens
}

TEST_F(Windows, SigninBrowserThatExitsIsForgotten) {
  EnvVar off("WENDRO_SANDBOX", "0");
  EnvVar record("STUB_HOST_RECORD", tmp / "record");
  EnvVar key("ANTHROPIC_API_KEY", "sk-ant-secret");
  test::StderrCapture log(tmp / "log");
  auto pid = open_signin_browser(state, "https://claude.ai/login");
  ASSERT_TRUE(pid) << pid.error().message;
  EXPECT_NE(log.text().find(": browser window " + std::to_string(pid.value()) + " for claude.ai\n"),
            std::string::npos);
  Record r = read_record(tmp / "record");
  EXPECT_EQ(r.args, (std::vector<std::string>{stub_host(), "--browser", "https://claude.ai/login"}));
  EXPECT_EQ(r.env.count("ANTHROPIC_API_KEY"), 0u);
  EXPECT_TRUE(wait_for([&] { return core::lock_state(*state)->signin_browsers.empty(); }));
}

TEST_F(Windows, SandboxMethodDescribesTheWindowsSandbox) {
  std::string run = tmp / "run";
  std::filesystem::create_directories(run);
  EnvVar xdg("XDG_RUNTIME_DIR", run);
  EnvVar display("WAYLAND_DISPLAY", "wayland-2");
  EnvVar socket("WENDRO_SOCKET", run + "/wendro/wendrod.sock");
  auto cmd = sandbox_command(state, "notes");
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->front(), "bwrap");
  EXPECT_EQ(cmd->back(), "/");
  EXPECT_TRUE(test::exists(tmp / "data/data/notes/webkit"));
  auto has = [&](const std::vector<std::string>& seq) {
    return std::search(cmd->begin(), cmd->end(), seq.begin(), seq.end()) != cmd->end();
  };
  // The filtered display, never the session's own.
  EXPECT_TRUE(has({"--bind", run + "/wendro/apps-wayland-2", run + "/wayland-0"}));
  EXPECT_FALSE(has({run + "/wayland-2"}));
  EXPECT_TRUE(has({"--ro-bind", stock + "/notes", stock + "/notes"}));
  EXPECT_TRUE(has({"--setenv", "WENDRO_APP_ID", "notes", "--chdir", "/"}));
  EXPECT_FALSE(has({"WENDRO_HOST_TOKEN"}));
  EXPECT_FALSE(has({"--share-net"}));
  auto missing = sandbox_command(state, "nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), proto::rpc_error(proto::kNoSuchApp, "no app nothing"));
}

}  // namespace
}  // namespace wendro::daemon::registry
