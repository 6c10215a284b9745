/*
 * Runs the set-up through its public functions against a temporary home and small scripted
 * programs, all chosen by environment variables. The set-up works on a task of its own, so a test
 * joins it with wait_for_claude_setup before it reads the final status. The scripted programs
 * report back through files, claude.log and browser.log, while the set-up's own log lines are
 * taken from captured stderr. The installer test adds a local HTTPS server that hands out the
 * scripts to run, and one small test checks output_tail by itself.
 */
#include "daemon/backends/claude_setup.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "daemon/backends/backend_timings.hpp"
#include "daemon/backends/claude_installer.hpp"
#include "daemon/backends/env_guard_test_util.hpp"
#include "daemon/backends/stand_in_test_util.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::backends {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Has to match the set-up's signing-in message word for word, because the log is searched for it.
constexpr const char* kSigningIn =
    "Sign in in the window that opened. This finishes by itself; if the page shows a code "
    "instead, paste it here.";

// The unnamed stream is destroyed at the end of its statement, so the text is written and the file
// closed before the mode changes. Starting a script that is still open for writing can fail with
// "text file busy".
void write_program(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
  ::chmod(path.c_str(), 0755);
}

// A missing file reads as empty text, which lets wait_for_log poll before claude.log exists.
std::string read(const std::string& path) {
  auto text = base::read_file(path);
  return text ? *text : "";
}

// Isolates each test from the machine and from the other tests. The environment, the timings and
// the browser closer belong to the whole process, so what SetUp changes must not outlast the test.
// Members are destroyed in reverse order, so state_ and env_ go before the folder object they were
// built from.
class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = backend_timings();
    env_.set("HOME", dir_ / "home");
    // Leaves the system's tools within reach of the scripts, but not programs from a developer's
    // own folders.
    env_.set("PATH", std::string("/usr/bin:/bin"));
    // Values inherited from the developer's shell would steer the set-up or the test program, so
    // each test starts without them.
    for (const char* name : {"CLAUDE_CONFIG_DIR", "WENDRO_CLAUDE_SETUP", "FAKE_CLAUDE_LOGIN",
                             "FAKE_CLAUDE_CODE", "WENDRO_CLAUDE_INSTALLER", "BROWSER"}) {
      env_.unset(name);
    }
    // Names the program outright, so the set-up counts it as installed; the Installer test removes
    // this again.
    env_.set("WENDRO_CLAUDE_BIN", testing::stand_in_claude());
    env_.set("FAKE_CLAUDE_LOG", dir_ / "claude.log");
    fs::create_directories(dir_ / "home");
    // The browser stand-in only notes the address it was asked to open.
    write_program(dir_ / "bin/wendroctl",
                  "#!/bin/sh\necho \"$1\" >> '" + dir_ / "browser.log" + "'\n");
    // The wendroctl path is the script written above; the sign-in has to receive exactly this path
    // as its browser.
    state_ = core::new_state(
        {}, dir_ / "apps", dir_ / "data", dir_ / "prompts", dir_ / "bin/wendro-host",
        {dir_ / "bin/wendro-shell", dir_ / "bin/wendroctl"}, backend_from_env(dir_ / "data"));
    // Records the spare list instead of closing windows. The lambda holds `this`, so it must be
    // unregistered before the fixture dies.
    set_signin_browser_closer(
        [this](const core::StatePtr&, const std::vector<std::uint32_t>& spare) {
          std::lock_guard lock(mu_);
          closed_with_.push_back(spare);
        });
  }
  // The wait comes first: a task still running could call the closer or read the timings while
  // they are being replaced.
  void TearDown() override {
    wait_for_claude_setup();
    set_signin_browser_closer(nullptr);
    backend_timings() = saved_;
  }

  json status() const { return claude_setup_status(*state_); }

  /// Starts the set-up and waits for its end, collecting the log lines it wrote.
  json run_setup() {
    ::testing::internal::CaptureStderr();
    proto::RpcResult started = start_claude_setup(state_);
    EXPECT_TRUE(started.ok());
    if (started.ok()) {
      // The reply comes before the task has got anywhere, so it reads "installing" even when the
      // program is already there.
      EXPECT_EQ(started.value()["setup"]["state"], "installing");
    }
    // Capture may end only after the task has, or its later log lines would be missing from log_.
    wait_for_claude_setup();
    log_ = ::testing::internal::GetCapturedStderr();
    return status()["setup"];
  }

  /// Waits (up to a minute) until the stand-in logged a line holding `text`.
  bool wait_for_log(const std::string& text) {
    // Polling needs an end, so that a login that never starts fails the test instead of hanging
    // it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (read(dir_ / "claude.log").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  BackendTimings saved_;
  wendro::testing::TempDir dir_;
  testing::EnvGuard env_;
  core::StatePtr state_;
  std::string log_;
  // Guards closed_with_, which the closer fills during a set-up and the test body reads.
  std::mutex mu_;
  std::vector<std::vector<std::uint32_t>> closed_with_;
};

TEST_F(Setup, InstalledProgramGoesStraightToSigningIn) {
  EXPECT_EQ(status(), (json{{"available", true},
                            {"installed", true},
                            {"signed_in", false},
                            {"setup", {{"state", "idle"}, {"message", ""}}}}));
  // Stands for a window that was open before the set-up; the closer must get it back as the one to
  // spare.
  lock_state(*state_)->signin_browsers = {4};
  json setup = run_setup();
  EXPECT_EQ(setup, (json{{"state", "done"},
                         {"message", "Claude Code is signed in. Apps are created with it now."}}));
  EXPECT_TRUE(status()["signed_in"]);
  std::size_t ready = log_.find("claude setup: installing: Getting Claude Code ready\u2026");
  std::size_t signing = log_.find(std::string("claude setup: signing-in: ") + kSigningIn);
  std::size_t done = log_.find("claude setup: done: ");
  // Both lines must be found before their order means anything: npos is the largest size_t, so a
  // missing signing line would pass as a late one.
  EXPECT_NE(ready, std::string::npos) << log_;
  EXPECT_NE(signing, std::string::npos) << log_;
  EXPECT_LT(ready, signing);
  EXPECT_LT(signing, done);
  EXPECT_THAT(log_, ::testing::Not(HasSubstr("Installing Claude Code")));
  // Claude Code was started as `auth login` with our browser, without the API variables.
  json login = json::parse(read(dir_ / "claude.log"));
  // The parse above accepts a single JSON value, so it also shows that the program logged one
  // start and no second.
  EXPECT_EQ(login["argv"], (json{"auth", "login"}));
  EXPECT_EQ(login["browser"], dir_ / "bin/wendroctl");
  // A process sees its working directory with symbolic links resolved, so the expected path is
  // resolved too.
  EXPECT_EQ(login["cwd"], fs::canonical(dir_ / "home").string());
  EXPECT_THAT(read(dir_ / "browser.log"), HasSubstr("https://claude.example/oauth/authorize"));
  // Only windows opened during the set-up are closed.
  std::lock_guard lock(mu_);
  ASSERT_EQ(closed_with_.size(), 1u);
  EXPECT_EQ(closed_with_[0], std::vector<std::uint32_t>{4});
  // The slot for a pasted code is empty again once the sign-in is over.
  EXPECT_FALSE(lock_state(*state_)->setup_code.has_value());
}

// Covers a code's whole way: refused by nobody while the login waits, trimmed, delivered once, and
// turned away after the end.
TEST_F(Setup, PastedCodeReachesTheSignIn) {
  env_.set("FAKE_CLAUDE_LOGIN", "code");
  env_.set("FAKE_CLAUDE_CODE", "abc-123_XYZ");
  ASSERT_TRUE(start_claude_setup(state_).ok());
  // A code is accepted only while a sign-in waits for one, so the test first needs proof that the
  // login was started.
  ASSERT_TRUE(wait_for_log("\"login\""));
  // A second request while signing in starts nothing.
  proto::RpcResult again = start_claude_setup(state_);
  ASSERT_TRUE(again.ok());
  // The login cannot finish without its code, so "done" here would mean that the second request
  // had disturbed the first.
  EXPECT_NE(again.value()["setup"]["state"], "done");

  // The blanks and the line break around the code must be gone when the program logs it below.
  proto::RpcResult sent = submit_claude_code(state_, "  abc-123_XYZ \n");
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  wait_for_claude_setup();
  EXPECT_EQ(status()["setup"]["state"], "done");
  std::string log = read(dir_ / "claude.log");
  EXPECT_THAT(log, HasSubstr("\"code\": \"abc-123_XYZ\""));
  // The program logs one line per event; a second login started by the repeated request would make
  // it three.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;  // one login, one code

  // "abc" is well formed, so this refusal comes from the missing sign-in and carries a different
  // message from a malformed code.
  proto::RpcResult late = submit_claude_code(state_, "abc");
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().code, -32602);
  EXPECT_EQ(late.error().message, "Claude Code isn't waiting for a code (start the setup again)");
}

// A refused code leaves the sign-in waiting, so one login serves the whole list and the accepted
// code after it.
TEST_F(Setup, CodesThatDoNotLookRight) {
  env_.set("FAKE_CLAUDE_LOGIN", "code");
  ASSERT_TRUE(start_claude_setup(state_).ok());
  ASSERT_TRUE(wait_for_log("\"login\""));
  // In turn: a blank inside, nothing at all, nothing left after trimming, one byte over the limit
  // of 512, and bytes outside ASCII.
  for (std::string code : {std::string("a b"), std::string(""), std::string("   "),
                           std::string(513, 'c'), std::string("caf\xC3\xA9")}) {
    SCOPED_TRACE(code.substr(0, 20));
    proto::RpcResult refused = submit_claude_code(state_, code);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, -32602);
    EXPECT_EQ(refused.error().message, "that doesn't look like a code");
  }
  // Exactly 512 bytes is still allowed. Only the hand-over is checked, not how the sign-in ends.
  EXPECT_TRUE(submit_claude_code(state_, std::string(512, 'c')).ok());
  wait_for_claude_setup();
}

TEST_F(Setup, Failures) {
  // `env` is laid over the fixture's variables for one run, and `want` is the complete message,
  // not a part of it.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string want;
  };
  const Case cases[] = {
      {"sign-in fails: only the error lines make the tail",
       {{"FAKE_CLAUDE_LOGIN", "fail"}},
       "signing in didn't finish: OAuth error: invalid_grant / Login failed"},
      {"exit 0 without credentials",
       {{"FAKE_CLAUDE_LOGIN", "no-credentials"}},
       "signing in didn't finish: Opening the browser to sign in... / Something odd happened"},
      {"program that cannot start",
       {{"WENDRO_CLAUDE_BIN", dir_ / "not-executable"}},
       "couldn't start `claude auth login`: starting " + dir_ / "not-executable" +
           ": Permission denied"},
  };
  // A plain stream creates the file without execute permission, so starting it fails with
  // "Permission denied".
  std::ofstream(dir_ / "not-executable") << "#!/bin/sh\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A guard inside the loop keeps one case's variables apart from the next case's.
    testing::EnvGuard env;
    for (const auto& [name, value] : c.env) env.set(name, value);
    json setup = run_setup();
    EXPECT_EQ(setup["state"], "failed");
    EXPECT_EQ(setup["message"], c.want);
    EXPECT_THAT(log_, HasSubstr("claude setup: failed: " + c.want));
  }
  std::lock_guard lock(mu_);
  // One call per case, including the one whose program never started.
  EXPECT_EQ(closed_with_.size(), 3u) << "windows are closed after a failure too";
}

TEST_F(Setup, SignInTimesOut) {
  // Shortens the real limit so the test ends quickly. The message is fixed text and says 15
  // minutes whatever the limit is; TearDown puts the old value back.
  backend_timings().signin = std::chrono::milliseconds(300);
  env_.set("FAKE_CLAUDE_LOGIN", "silent");
  EXPECT_EQ(run_setup()["message"], "signing in timed out (15 minutes)");
}

TEST_F(Setup, NeedsWendroctlBesideTheDaemon) {
  // The claude program is still in place, so the missing helper is the only thing that can stop
  // this run.
  fs::remove(dir_ / "bin/wendroctl");
  EXPECT_EQ(run_setup(),
            (json{{"state", "failed"}, {"message", "wendroctl isn't installed next to wendrod"}}));
}

// Being turned off is an error reply to the request itself, not a "failed" record that shows up
// later in the status.
TEST_F(Setup, TurnedOff) {
  for (const char* value : {"0", "false", "off"}) {
    SCOPED_TRACE(value);
    testing::EnvGuard env;
    env.set("WENDRO_CLAUDE_SETUP", value);
    proto::RpcResult refused = start_claude_setup(state_);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, -32007);
    EXPECT_EQ(refused.error().message, "Claude Code setup is turned off");
    EXPECT_FALSE(status()["available"]);
  }
  // Only the exact spellings above turn the set-up off; another word such as "no" leaves it on.
  env_.set("WENDRO_CLAUDE_SETUP", "no");
  EXPECT_TRUE(status()["available"]);
}

TEST(OutputTail, LastThreeMeaningfulLines) {
  // The blank line and the bare address drop out, leaving a, b, c and d; the last three are kept,
  // without b's spaces and c's carriage return.
  EXPECT_EQ(output_tail("a\n\n  b  \nhttps://x/y\nc\r\nd\n"), "b / c / d");
  EXPECT_EQ(output_tail("https://only\n"), "");
  EXPECT_EQ(output_tail("one"), "one");
}

/// An HTTPS server on 127.0.0.1 serving the files of a folder, with a certificate of its own
/// that the test trusts through `CURL_CA_BUNDLE`.
class HttpsFolder {
 public:
  // Any step that fails returns early and leaves server_ empty, so ready() is false and the test
  // is skipped rather than failed.
  explicit HttpsFolder(const std::string& dir) : dir_(dir) {
    auto made = base::run_captured(
        base::ChildSpec{{"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                         dir + "/key.pem", "-out", dir + "/cert.pem", "-days", "1", "-subj",
                         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                        std::nullopt,
                        {},
                        std::nullopt,
                        base::Stdio::kNull,
                        base::Stdio::kPipe,
                        base::Stdio::kPipe,
                        false,
                        {}});
    if (!made || !made->status.success()) return;
    port_ = free_port();
    // With -WWW the server looks up files relative to its working directory, hence the start in
    // `www`.
    base::ChildSpec spec{{"openssl", "s_server", "-quiet", "-accept", std::to_string(port_),
                          "-cert", dir + "/cert.pem", "-key", dir + "/key.pem", "-WWW"},
                         std::nullopt,
                         {},
                         dir + "/www",
                         base::Stdio::kNull,
                         base::Stdio::kNull,
                         base::Stdio::kNull,
                         true,
                         {}};
    auto started = base::Child::spawn(spec);
    if (!started) return;
    server_.emplace(std::move(started).value());
    // Spawning returns before the server listens, so the constructor waits until a connection
    // succeeds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && !accepting()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  bool ready() const { return server_.has_value() && accepting(); }
  std::string url(const std::string& file) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + file;
  }
  std::string ca() const { return dir_ + "/cert.pem"; }

 private:
  // Binding to port 0 makes the kernel choose an unused port, and getsockname tells which. The
  // socket is closed again so that the server can take the number.
  static std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
  }
  // A plain TCP connection is enough to see that the server listens; no TLS handshake is
  // attempted.
  bool accepting() const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

  std::string dir_;
  std::uint16_t port_ = 0;
  std::optional<base::Child> server_;
};

TEST_F(Setup, Installer) {
  fs::create_directories(dir_ / "tls/www");
  HttpsFolder server(dir_ / "tls");
  if (!server.ready()) GTEST_SKIP() << "openssl could not serve HTTPS here";
  env_.set("CURL_CA_BUNDLE", server.ca());
  // A proxy set on the machine could otherwise receive the requests meant for 127.0.0.1.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    env_.unset(name);
  }
  // No claude anywhere: the program search must find what the installer puts in ~/.local/bin.
  env_.unset("WENDRO_CLAUDE_BIN");
  // A temporary folder of the test's own: the machine's /tmp may hold anyone's installer files.
  const std::string tmp = dir_ / "tmp";
  fs::create_directories(tmp);
  env_.set("TMPDIR", tmp);
  std::string installed = dir_ / "home/.local/bin/claude";
  auto script = [&](const std::string& name, const std::string& body) {
    std::ofstream(dir_ / ("tls/www/" + name)) << body;
  };
  // Puts the test program where a real install would, so the sign-in that follows has something to
  // start.
  script("good.sh",
         "set -e\necho 'Setting up Claude Code...'\nmkdir -p \"$HOME/.local/bin\"\n"
         "cp '" +
             testing::stand_in_claude() + "' '" + installed +
             "'\n"
             "echo 'Installation complete!'\n");
  script("bad.sh",
         "echo 'Setting up Claude Code...'\necho 'unsupported platform' >&2\n"
         "echo 'giving up' >&2\nexit 1\n");
  script("slow.sh", "sleep 30\n");
  // Exits with 0 but installs nothing: success is judged by whether claude can be found, not by
  // the exit code alone.
  script("nothing.sh", "echo 'all done, honestly'\n");

  struct Case {
    const char* name;
    std::string file;
    std::string want;
  };
  // The texts are compared as prefixes, because the end of a download error is the downloader's
  // own wording.
  const Case cases[] = {
      {"script that fails", "bad.sh",
       "installing Claude Code failed: Setting up Claude Code... / unsupported platform / "
       "giving up"},
      {"script that leaves no claude", "nothing.sh",
       "installing Claude Code failed: all done, honestly"},
      {"download that fails", "missing.sh", "installing Claude Code failed: "},
      {"script that outlasts the limit", "slow.sh", "installing Claude Code timed out"},
  };
  // Far below the 30 seconds slow.sh sleeps. The limit also holds for good.sh at the end, which
  // only copies a file.
  backend_timings().installer = std::chrono::milliseconds(1500);
  // The failing scripts run first: once good.sh has left a claude in the home folder, a later run
  // would find it and download nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.set("WENDRO_CLAUDE_INSTALLER", server.url(c.file));
    json setup = run_setup();
    EXPECT_EQ(setup["state"], "failed");
    EXPECT_THAT(setup["message"].get<std::string>(), ::testing::StartsWith(c.want));
    EXPECT_THAT(log_, HasSubstr("claude setup: installing: Installing Claude Code (the official "
                                "installer from 127.0.0.1)\u2026"));
  }

  env_.set("WENDRO_CLAUDE_INSTALLER", server.url("good.sh"));
  json setup = run_setup();
  EXPECT_EQ(setup["state"], "done") << setup;
  EXPECT_TRUE(fs::is_regular_file(installed));
  EXPECT_TRUE(status()["installed"]);
  // The downloaded script never stays behind.
  for (const auto& entry : fs::directory_iterator(tmp)) {
    // All runs shared this folder, so the check also covers the failed and the timed-out ones.
    EXPECT_THAT(entry.path().filename().string(),
                ::testing::Not(::testing::StartsWith("wendro-claude-installer.")));
  }
}

}  // namespace
}  // namespace wendro::daemon::backends
