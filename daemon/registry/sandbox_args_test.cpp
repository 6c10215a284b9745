// The sandbox's argument vector, then real bubblewrap runs showing what an app can reach.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "base/child_process.hpp"
#include "daemon/registry/registry_paths.hpp"
#include "daemon/registry/sandbox_args.hpp"
#include "daemon/registry/testing/registry_test_util.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::registry {
namespace {

using Args = std::vector<std::string>;
using test::EnvVar;

// The index of the first occurrence of `seq` in `args`, or npos.
size_t find_seq(const Args& args, const Args& seq) {
  auto it = std::search(args.begin(), args.end(), seq.begin(), seq.end());
  return it == args.end() ? std::string::npos : static_cast<size_t>(it - args.begin());
}

SandboxSpec app_spec() {
  SandboxSpec spec;
  spec.wayland_socket = "/run/user/1000/wayland-1";
  spec.host_program = "/opt/w/bin/wendro-host";
  spec.sdk_folder = "/opt/w/sdk";
  spec.state_dir = "/d/data/notes/webkit";
  spec.package_dir = "/d/apps/notes";
  spec.daemon_socket = "/run/user/1000/wendro/wendrod.sock";
  return spec;
}

// The environment the expected vectors are written for.
struct BaseEnv {
  EnvVar home{"HOME", "/home/u"};
  EnvVar xdg{"XDG_RUNTIME_DIR", "/run/user/1000"};
  EnvVar lang{"LANG", std::nullopt};
  EnvVar tz{"TZ", std::nullopt};
  EnvVar cursor{"XCURSOR_THEME", std::nullopt};
  EnvVar size{"XCURSOR_SIZE", std::nullopt};
  EnvVar dmabuf{"WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt};
  EnvVar compositing{"WEBKIT_DISABLE_COMPOSITING_MODE", std::nullopt};
};

TEST(SandboxArgs, AppWindowVectorIsExact) {
  BaseEnv env;
  Args got = sandbox_args(app_spec(), {{"WENDRO_APP_ID", "notes"}, {"WENDRO_TEST_VALUE", "t0"}});
  Args want = {
      "--die-with-parent", "--new-session", "--unshare-all", "--clearenv",
      "--ro-bind", "/usr", "/usr", "--ro-bind", "/etc", "/etc",
      "--symlink", "usr/bin", "/bin", "--symlink", "usr/sbin", "/sbin",
      "--symlink", "usr/lib", "/lib", "--symlink", "usr/lib64", "/lib64",
      "--ro-bind-try", "/var/cache/fontconfig", "/var/cache/fontconfig",
      "--proc", "/proc", "--dev", "/dev", "--dev-bind-try", "/dev/dri", "/dev/dri",
      "--tmpfs", "/tmp", "--tmpfs", "/home/u", "--perms", "0700", "--dir", "/run/user/1000",
      "--ro-bind", "/opt/w/bin/wendro-host", "/opt/w/bin/wendro-host",
      "--ro-bind", "/d/apps/notes", "/d/apps/notes",
      "--ro-bind", "/opt/w/sdk", "/opt/w/sdk",
      "--bind", "/d/data/notes/webkit", "/d/data/notes/webkit",
      "--bind", "/run/user/1000/wendro/wendrod.sock", "/run/user/1000/wendro/wendrod.sock",
      "--bind", "/run/user/1000/wayland-1", "/run/user/1000/wayland-0",
      "--setenv", "HOME", "/home/u", "--setenv", "PATH", "/usr/bin:/bin",
      "--setenv", "XDG_RUNTIME_DIR", "/run/user/1000", "--setenv", "WAYLAND_DISPLAY", "wayland-0",
      "--setenv", "GDK_BACKEND", "wayland", "--setenv", "NO_AT_BRIDGE", "1",
      "--setenv", "GTK_A11Y", "none",
      "--setenv", "WENDRO_SOCKET", "/run/user/1000/wendro/wendrod.sock",
      "--setenv", "WENDRO_SDK_DIR", "/opt/w/sdk", "--setenv", "LANG", "C.UTF-8",
      "--setenv", "WENDRO_APP_ID", "notes", "--setenv", "WENDRO_TEST_VALUE", "t0",
      "--chdir", "/"};
  EXPECT_EQ(got, want);
}

TEST(SandboxArgs, RowsFollowTheSpecAndTheEnvironment) {
  struct Case {
    std::string name;
    std::function<void(SandboxSpec&)> change;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::vector<Args> present;  // each sequence must appear
    std::vector<Args> absent;   // none of these may
  };
  const std::vector<Case> cases = {
      {"network on",
       [](SandboxSpec& s) { s.network = true; },
       {},
       {{"--clearenv", "--share-net", "--ro-bind-try", "/run/systemd/resolve",
         "/run/systemd/resolve", "--ro-bind-try", "/run/NetworkManager", "/run/NetworkManager",
         "--ro-bind", "/usr", "/usr"}},
       {}},
      {"network off", [](SandboxSpec&) {}, {},
       {{"--die-with-parent", "--new-session", "--unshare-all", "--clearenv", "--ro-bind", "/usr",
         "/usr"}},
       {{"--share-net"}}},
      {"empty HOME uses the fallback",
       [](SandboxSpec&) {}, {{"HOME", ""}},
       {{"--tmpfs", kFallbackHome}, {"--setenv", "HOME", kFallbackHome}}, {}},
      {"non-UTF-8 HOME uses the fallback",
       [](SandboxSpec&) {}, {{"HOME", "/home/\xff"}},
       {{"--tmpfs", kFallbackHome}}, {}},
      {"LANG passes through", [](SandboxSpec&) {}, {{"LANG", "de_DE.UTF-8"}},
       {{"--setenv", "LANG", "de_DE.UTF-8"}}, {{"--setenv", "LANG", "C.UTF-8"}}},
      {"empty TZ gives no row", [](SandboxSpec&) {}, {{"TZ", ""}}, {}, {{"--setenv", "TZ"}}},
      {"set pass-through variables in order", [](SandboxSpec&) {},
       {{"TZ", "Europe/Berlin"}, {"XCURSOR_THEME", "Adwaita"}, {"XCURSOR_SIZE", "24"},
        {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
       {{"--setenv", "LANG", "C.UTF-8", "--setenv", "TZ", "Europe/Berlin", "--setenv",
         "XCURSOR_THEME", "Adwaita", "--setenv", "XCURSOR_SIZE", "24", "--setenv",
         "WEBKIT_DISABLE_DMABUF_RENDERER", "1", "--setenv", "WEBKIT_DISABLE_COMPOSITING_MODE",
         "1", "--chdir", "/"}},
       {}},
      {"no daemon socket, package or Wayland socket",
       [](SandboxSpec& s) {
         s.daemon_socket.reset();
         s.package_dir.reset();
         s.wayland_socket.reset();
       },
       {},
       {{"--setenv", "WAYLAND_DISPLAY", "wayland-0"}},
       {{"--setenv", "WENDRO_SOCKET"},
        {"--ro-bind", "/d/apps/notes"},
        {"/run/user/1000/wayland-0"},
        {"/run/user/1000/wendro/wendrod.sock"}}},
      {"writable folders between the socket and the Wayland rows",
       [](SandboxSpec& s) { s.writable = {"/w/one", "/w/two"}; },
       {},
       {{"--bind", "/run/user/1000/wendro/wendrod.sock", "/run/user/1000/wendro/wendrod.sock",
         "--bind", "/w/one", "/w/one", "--bind", "/w/two", "/w/two", "--bind",
         "/run/user/1000/wayland-1", "/run/user/1000/wayland-0"}},
       {}},
      {"hidden programs after every other bind",
       [](SandboxSpec& s) { s.hidden_programs = {"/opt/w/bin/wendroctl", "/opt/w/sdk/wendrod"}; },
       {},
       {{"--bind", "/run/user/1000/wayland-1", "/run/user/1000/wayland-0", "--ro-bind",
         "/dev/null", "/opt/w/bin/wendroctl", "--ro-bind", "/dev/null", "/opt/w/sdk/wendrod",
         "--setenv", "HOME"}},
       {}},
      {"no hidden programs, no null binds", [](SandboxSpec&) {}, {}, {}, {{"/dev/null"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BaseEnv base;
    std::vector<std::unique_ptr<EnvVar>> vars;
    for (const auto& [name, value] : c.env) vars.push_back(std::make_unique<EnvVar>(name, value));
    SandboxSpec spec = app_spec();
    c.change(spec);
    Args got = sandbox_args(spec, {});
    for (const auto& seq : c.present) {
      EXPECT_NE(find_seq(got, seq), std::string::npos) << seq[0] << " " << seq.back();
    }
    for (const auto& seq : c.absent) {
      EXPECT_EQ(find_seq(got, seq), std::string::npos) << seq[0];
    }
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(Args(got.end() - 2, got.end()), (Args{"--chdir", "/"}));
  }
}

TEST(SandboxArgs, EnvironmentPairsComeLastBeforeChdir) {
  BaseEnv env;
  Args got = sandbox_args(app_spec(), {{"WENDRO_APP_ID", "notes"}, {"WENDRO_TEST_VALUE", "abc"}});
  Args tail(got.end() - 8, got.end());
  EXPECT_EQ(tail, (Args{"--setenv", "WENDRO_APP_ID", "notes", "--setenv", "WENDRO_TEST_VALUE",
                        "abc", "--chdir", "/"}));
}

TEST(SandboxPaths, WaylandSocketAndSwitch) {
  EnvVar xdg("XDG_RUNTIME_DIR", "/run/user/7");
  struct Case {
    std::optional<std::string> display;
    std::string want;
  };
  const Case displays[] = {
      {std::nullopt, "/run/user/7/wayland-0"},
      {"", "/run/user/7/wayland-0"},  // never the runtime folder itself
      {"wayland-3", "/run/user/7/wayland-3"},
      {"/elsewhere/wl", "/elsewhere/wl"},
  };
  for (const auto& c : displays) {
    SCOPED_TRACE(c.display.value_or("(unset)"));
    EnvVar d("WAYLAND_DISPLAY", c.display);
    EXPECT_EQ(session_wayland_socket(), c.want);
  }
  EXPECT_EQ(sandbox_wayland_path(), "/run/user/7/wayland-0");

  struct Switch {
    std::optional<std::string> value;
    bool sandboxed;
  };
  const Switch switches[] = {{"0", false},   {"false", false}, {"off", false},
                             {"1", true},    {"true", true},   {"no", true},
                             {"OFF", true},  {"00", true},     {"", true},
                             {std::nullopt, true}};
  for (const auto& s : switches) {
    SCOPED_TRACE(s.value.value_or("(unset)"));
    EnvVar v("WENDRO_SANDBOX", s.value);
    EXPECT_EQ(sandbox_enabled(), s.sandboxed);
  }
}

// Real bubblewrap: an app window's sandbox, with a shell as the program, probing paths.
class RealSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    home = tmp / "home";
    data = tmp / "data";
    test::write_file(home + "/secret.txt", "private");
    test::write_file(data + "/settings.json", "{}");
    test::write_file(data + "/api-key", "sk-ant-x");
    test::write_file(data + "/data/notes/app.sqlite", "db");
    test::write_file(data + "/data/other/webkit/cookies", "other's");
    std::filesystem::create_directories(data + "/data/notes/webkit");
    test::write_package(tmp / "apps/notes", "notes", "Notes", "1.0.0");
    test::write_package(tmp / "apps/other", "other", "Other", "1.0.0");
    std::filesystem::create_directories(tmp / "sdk");
    test::write_file(tmp / "sdk/wendro.js", "// sdk");
    std::filesystem::create_directories(tmp / "extra");
  }

  // Runs `script` with sh inside the sandbox; returns its output (one line per probe).
  std::string run(const std::string& script, bool network = false) {
    EnvVar h("HOME", home);
    SandboxSpec spec;
    spec.host_program = "/usr/bin/dash";  // a real file: links cannot be bound over
    spec.sdk_folder = tmp / "sdk";
    spec.state_dir = data + "/data/notes/webkit";
    spec.package_dir = tmp / "apps/notes";
    spec.writable = {tmp / "extra"};
    spec.network = network;
    spec.hidden_programs = hidden;
    base::ChildSpec child;
    child.argv = {"bwrap"};
    auto args = sandbox_args(spec, {{"WENDRO_APP_ID", "notes"}});
    child.argv.insert(child.argv.end(), args.begin(), args.end());
    child.argv.insert(child.argv.end(), {"/bin/sh", "-c", script});
    child.out = base::Stdio::kPipe;
    child.err = base::Stdio::kPipe;
    auto r = base::run_captured(child);
    if (!r) {
      ADD_FAILURE() << r.error().to_string();
      return "";
    }
    EXPECT_TRUE(r->status.success()) << r->err;
    return r->out;
  }

  testing::TempDir tmp;
  std::string home, data;
  std::vector<std::string> hidden;
};

TEST_F(RealSandbox, SeesOnlyWhatItIsGiven) {
  struct Probe {
    std::string path;
    bool visible;
  };
  const std::vector<Probe> probes = {
      {home + "/secret.txt", false},
      {data + "/settings.json", false},
      {data + "/api-key", false},
      {data + "/data/notes/app.sqlite", false},
      {data + "/data/other/webkit/cookies", false},
      {tmp / "apps/other/manifest.toml", false},
      {tmp / "apps/notes/manifest.toml", true},
      {tmp / "sdk/wendro.js", true},
      {"/usr/bin/env", true},
      {"/etc/passwd", true},
  };
  std::string script;
  for (const auto& p : probes) script += "if [ -e '" + p.path + "' ]; then echo y; else echo n; fi\n";
  auto out = test::lines(run(script));
  ASSERT_EQ(out.size(), probes.size());
  for (size_t i = 0; i < probes.size(); ++i) {
    SCOPED_TRACE(probes[i].path);
    EXPECT_EQ(out[i], probes[i].visible ? "y" : "n");
  }
}

TEST_F(RealSandbox, WritesOnlyWhereAllowed) {
  struct Probe {
    std::string folder;
    bool writable;
  };
  const std::vector<Probe> probes = {
      {data + "/data/notes/webkit", true},
      {tmp / "extra", true},
      {"/tmp", true},
      {home, true},  // a private, empty home
      {tmp / "apps/notes", false},
      {tmp / "sdk", false},
      {"/usr", false},
      {"/etc", false},
  };
  std::string script;
  for (const auto& p : probes) {
    script += "if touch '" + p.folder + "/probe' 2>/dev/null; then echo y; else echo n; fi\n";
  }
  auto out = test::lines(run(script));
  ASSERT_EQ(out.size(), probes.size());
  for (size_t i = 0; i < probes.size(); ++i) {
    SCOPED_TRACE(probes[i].folder);
    EXPECT_EQ(out[i], probes[i].writable ? "y" : "n");
  }
  // What it wrote into its state folders is there outside; the private home and /tmp are not.
  EXPECT_TRUE(test::exists(data + "/data/notes/webkit/probe"));
  EXPECT_TRUE(test::exists(tmp / "extra/probe"));
  EXPECT_FALSE(test::exists(home + "/probe"));
}

TEST_F(RealSandbox, EnvironmentAndNetworkAreClosed) {
  EnvVar secret("ANTHROPIC_API_KEY", "sk-ant-secret");
  std::string out = run("env | sort; echo ---; cat /proc/net/dev | tail -n +3 | cut -d: -f1");
  EXPECT_EQ(out.find("ANTHROPIC"), std::string::npos) << out;
  EXPECT_NE(out.find("WENDRO_APP_ID=notes\n"), std::string::npos) << out;
  EXPECT_NE(out.find("PATH=/usr/bin:/bin\n"), std::string::npos) << out;
  std::string devices = out.substr(out.find("---\n") + 4);
  EXPECT_EQ(devices.find_first_not_of(" "), devices.find("lo"));
  EXPECT_EQ(test::lines(devices).size(), 1u) << devices;
}

// Programs hidden inside folders the sandbox shows (the SDK folder, the package) can be
// neither run nor read there; outside they are untouched.
TEST_F(RealSandbox, HiddenProgramsCannotBeRunOrRead) {
  const std::vector<std::string> programs = {tmp / "sdk/bin/wendroctl",
                                             tmp / "apps/notes/wendro-shell"};
  for (const auto& p : programs) {
    test::write_file(p, "#!/bin/sh\necho ran\n");
    ::chmod(p.c_str(), 0755);
  }
  hidden = programs;
  std::string script;
  for (const auto& p : programs) {
    script += "'" + p + "' >/dev/null 2>&1; echo $?\n";
    script += "if [ -s '" + p + "' ]; then echo has-content; else echo empty; fi\n";
  }
  // The rest of the folder stays as it was.
  script += "cat '" + tmp / "sdk/wendro.js" + "'\n";
  auto out = test::lines(run(script));
  EXPECT_EQ(out, (std::vector<std::string>{"126", "empty", "126", "empty", "// sdk"}));
  for (const auto& p : programs) EXPECT_EQ(test::read_file(p), "#!/bin/sh\necho ran\n");
}

}  // namespace
}  // namespace wendro::daemon::registry
