// wendrod told to stop while work is under way: a fetch on the blocking pool finishes before the
// runtime goes, and a job's model round is cancelled rather than waited for.

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "daemon/core/http/testing/local_server.hpp"
#include "daemon/core/socket_tests/daemon_fixture.hpp"

namespace wendro::daemon::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

std::string request(const std::string& method, const json& params, int id) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() +
         "\n";
}

// A reply the local server holds back until the test lets it go (or the gate is dropped).
class Gate {
 public:
  void arrive() {
    {
      std::lock_guard lock(mutex_);
      arrived_ = true;
    }
    changed_.notify_all();
  }
  bool wait_arrived(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return arrived_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void wait_open() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool open_ = false;
};

// Opens the gate when the test ends, however it ends, so the server's threads can finish.
struct OpenOnExit {
  std::shared_ptr<Gate> gate;
  ~OpenOnExit() { gate->open(); }
};

// An app window "window" of the app fetcher, granted the host slow.test, which the local server
// answers.
void add_fetcher_window(Daemon& d) {
  const std::string package = d.root() + "/packages/fetcher";
  fs::create_directories(package + "/src");
  ASSERT_TRUE(base::write_file_atomic(
      package + "/manifest.toml",
      "id = \"fetcher\"\nname = \"Fetcher\"\nversion = \"1.0.0\"\n"
      "[permissions]\nnetwork = [\"slow.test\"]\n"));
  ASSERT_TRUE(base::write_file_atomic(package + "/src/index.html", "<p>x</p>"));
  fs::create_directories(d.data_dir());
  ASSERT_TRUE(base::write_file_atomic(d.data_dir() + "/grants.json",
                                      R"({"fetcher": {"network": ["slow.test"]}})"));
  json table = {{"window", {{"app_id", "fetcher"},
                            {"kind", "app"},
                            {"package_dir", package},
                            {"data_folder", d.data_dir() + "/data/fetcher"}}}};
  ASSERT_TRUE(base::write_file_atomic(d.root() + "/hosts.json", table.dump()));
  d.add_env("WENDRO_SANDBOX=0");
  d.add_env("WENDRO_TEST_HOST_TABLE=" + d.root() + "/hosts.json");
  d.add_env("WENDRO_TEST_FETCH_HOSTS=slow.test=127.0.0.1");
}

// A daemon with an app window whose fetch waits on the pool for the local server's reply,
// which the server holds back until the gate opens.
class HeldFetch {
 public:
  HeldFetch()
      : gate_(std::make_shared<Gate>()),
        server_([gate = gate_](const http::testing::ReceivedRequest&,
                               http::testing::Connection& c) {
          gate->arrive();
          gate->wait_open();
          c.send(http::testing::response(200, {{"Content-Type", "text/plain"}}, "late"));
        }),
        open_on_exit_{gate_} {
    add_fetcher_window(d);
  }

  /// Starts the daemon and sends the fetch; true once the server holds it.
  bool start() {
    d.start();
    if (!d.running()) return false;
    app_.emplace(d.socket());
    app_->write(request("host.hello", {{"token", "window"}}, 0));
    auto hello = app_->read_line(60s);
    if (!hello || !json::parse(*hello, nullptr, false).contains("result")) return false;
    app_->write(request("net.fetch", {{"url", server_.url("slow.test", "/held")}}, 1));
    return gate_->wait_arrived(60s);
  }
  void release() { gate_->open(); }

  Daemon d;

 private:
  std::shared_ptr<Gate> gate_;
  http::testing::LocalServer server_;
  OpenOnExit open_on_exit_;
  std::optional<RawClient> app_;
};

TEST(WendrodShutDownTest, AFetchOnThePoolFinishesBeforeTheRuntimeGoes) {
  HeldFetch held;
  Daemon& d = held.d;
  // Freed memory is overwritten at once (small blocks too, with no per-thread cache to keep
  // them), so a use after the runtime has gone shows as a crash.
  d.add_env("MALLOC_PERTURB_=165");
  d.add_env("GLIBC_TUNABLES=glibc.malloc.tcache_count=0");
  ASSERT_TRUE(held.start()) << d.log();

  // The fetch waits on the pool for its reply while the daemon is told to stop.
  d.signal(SIGTERM);
  ASSERT_TRUE(d.wait_for_log("wendrod: shutting down\n")) << d.log();
  EXPECT_FALSE(d.wait_within(0ms)) << "the daemon ended while a fetch was still running";
  held.release();
  auto stopped = d.wait_within(60s);
  ASSERT_TRUE(stopped) << d.log();
  EXPECT_TRUE(stopped->success()) << stopped->describe() << "\n" << d.log();
  EXPECT_FALSE(fs::exists(d.socket()));
}

// A fetch may wait 20 s for its server; the stop does not wait for it beyond its own limit
// (4.5 s), and the process ends cleanly around the work still on the pool.
TEST(WendrodShutDownTest, AHeldFetchDoesNotHoldTheStop) {
  HeldFetch held;
  Daemon& d = held.d;
  ASSERT_TRUE(held.start()) << d.log();

  auto signalled = std::chrono::steady_clock::now();
  d.signal(SIGTERM);
  auto stopped = d.wait_within(60s);
  ASSERT_TRUE(stopped) << d.log();
  // Far more than the limit, far less than the fetch's own 20 s: no tight timing.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 15s) << d.log();
  EXPECT_TRUE(stopped->success()) << stopped->describe() << "\n" << d.log();
  EXPECT_FALSE(fs::exists(d.socket()));
  EXPECT_NE(d.log().find("wendrod: stopping with blocking work still running\n"), std::string::npos)
      << d.log();
}

TEST(WendrodShutDownTest, ASignalCancelsARunningJobAtOnce) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Daemon d;
    d.add_env("WENDRO_PROMPTS_DIR=" + wendro::testing::source_dir() + "/prompts");
    // A minute between the pieces of the reply: the round is far from done when the signal
    // comes.
    d.add_env("WENDRO_FAKE_DELAY_MS=60000");
    d.start();
    ASSERT_TRUE(d.running()) << d.log();
    json reply = d.call(As::kShell, "apps.generate", {{"request", "slow notes"}});
    ASSERT_TRUE(reply.contains("result")) << reply.dump();
    ASSERT_EQ(reply["result"]["job"], 1);

    d.signal(signal);
    auto stopped = d.wait_within(5s);
    ASSERT_TRUE(stopped) << "still running 5 s after the signal\n" << d.log();
    EXPECT_TRUE(stopped->success()) << stopped->describe() << "\n" << d.log();
    // The job ended as a cancel ends it: its staging folder is gone and nothing was installed.
    std::string log = d.log();
    EXPECT_NE(log.find("wendrod: job 1: cancelled\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("installed"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(d.data_dir() + "/staging/slow-notes-1"));
    EXPECT_FALSE(fs::exists(d.data_dir() + "/apps/slow-notes"));
  }
}

}  // namespace
}  // namespace wendro::daemon::testing
