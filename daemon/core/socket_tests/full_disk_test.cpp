// The daemon's data folder on a file system that fills up: each request that could not be
// saved fails with its error, and everything the daemon reported saved is there after a
// restart. The small file system is a tmpfs mounted in a mount namespace of the test's own
// (with a user namespace when the test is not root); the test is skipped where neither works.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "daemon/core/socket_tests/daemon_fixture.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool write_proc(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Mounts a tmpfs of `megabytes` at `dir` seen by this process and its children only; the
// reason it can't, or the empty text.
std::string mount_small_filesystem(const std::string& dir, int megabytes) {
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return std::string("unshare of a user namespace: ") + std::strerror(errno);
    }
    // The same ids inside as outside, so the files keep their owner.
    if (!write_proc("/proc/self/setgroups", "deny") ||
        !write_proc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write_proc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
      return "mapping the ids of the user namespace";
    }
  }
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("making the mounts private: ") + std::strerror(errno);
  }
  std::string options = "size=" + std::to_string(megabytes) + "m,mode=0700";
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return std::string("mounting a tmpfs: ") + std::strerror(errno);
  }
  return {};
}

// Writes a file until the file system is full.
void fill_up(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::string block(64 * 1024, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // The last pages a partial write could still take.
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

std::string outcome(const json& reply) {
  if (reply.contains("error")) {
    return std::to_string(reply["error"]["code"].get<long long>()) + " " +
           reply["error"]["message"].get<std::string>();
  }
  return "ok";
}

json wait_for_job_end(const Daemon& d, std::uint64_t id) {
  for (int i = 0; i < 1800; ++i) {
    json jobs = d.call(As::kShell, "jobs.list")["result"];
    for (const auto& job : jobs) {
      if (job["id"] != id) continue;
      std::string state = job["state"];
      if (state != "running" && state != "testing" && state != "installing") return job;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "job " << id << " never ended\n" << d.log();
  return {};
}

std::string sql(RawClient& app, const std::string& text, const json& params, int id) {
  json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "storage.sql"},
                  {"params", {{"sql", text}, {"params", params}}}};
  app.write(request.dump() + "\n");
  auto line = app.read_line();
  if (!line) return "no reply";
  json reply = json::parse(*line, nullptr, false);
  return reply.contains("result") ? reply["result"].dump() : outcome(reply);
}

TEST(FullDiskTest, WhatCouldNotBeSavedFailsAndWhatWasSavedStays) {
  Daemon d;
  fs::create_directories(d.data_dir());
  std::string why = mount_small_filesystem(d.data_dir(), 8);
  if (!why.empty()) GTEST_SKIP() << "no small file system to fill here (" << why << ")";

  // A user's own app that asks for a host, and a window of it that uses its database.
  const std::string apps = d.data_dir() + "/apps";
  const std::string notes = apps + "/notes";
  ASSERT_TRUE(write_notes_app(notes, "[permissions]\nnetwork = [\"api.example.com\"]\n"));
  json table = {{"window", {{"app_id", "notes"},
                            {"kind", "app"},
                            {"package_dir", notes},
                            {"data_folder", d.data_dir() + "/data/notes"}}}};
  ASSERT_TRUE(base::write_file_atomic(d.root() + "/hosts.json", table.dump()));
  d.add_env("WENDRO_SANDBOX=0");
  d.add_env("WENDRO_APPS_PATH=" + apps);
  d.add_env("WENDRO_TEST_HOST_TABLE=" + d.root() + "/hosts.json");
  d.add_env("WENDRO_PROMPTS_DIR=" + wendro::testing::source_dir() + "/prompts");
  d.add_env("WENDRO_FAKE_DELAY_MS=0");
  d.start();
  ASSERT_TRUE(d.running()) << d.log();

  json generated = d.call(As::kShell, "apps.generate", {{"request", "pad"}});
  ASSERT_EQ(generated["result"]["job"], 1) << generated.dump();
  ASSERT_EQ(wait_for_job_end(d, 1)["state"], "done") << d.log();
  // A fresh run, so the job that fails below has the number the next run's first job gets.
  d.stop();
  d.start();
  ASSERT_TRUE(d.running()) << d.log();

  // Saved while there is room.
  ASSERT_EQ(outcome(d.call(As::kShell, "settings.set", {{"settings", {{"lock_after_minutes", 20}}}})),
            "ok");
  RawClient app(d.socket());
  app.write(R"({"jsonrpc":"2.0","id":0,"method":"host.hello","params":{"token":"window"}})" "\n");
  ASSERT_TRUE(app.read_line());
  ASSERT_EQ(sql(app, "CREATE TABLE t (v TEXT)", json::array(), 1), R"({"changes":0,"rows":[]})");
  ASSERT_EQ(sql(app, "INSERT INTO t VALUES (?)", {"kept"}, 2), R"({"changes":1,"rows":[]})");
  json launched = d.call(As::kShell, "apps.launch", {{"id", "notes"}});
  ASSERT_TRUE(launched.contains("result")) << launched.dump() << d.log();
  ASSERT_TRUE(d.wait_for_log("notes: asking for [\"api.example.com\"]")) << d.log();

  fill_up(d.data_dir() + "/filler");
  const std::string full = "No space left on device";
  EXPECT_EQ(outcome(d.call(As::kShell, "settings.set", {{"settings", {{"lock_after_minutes", 30}}}})),
            "-32603 saving settings: " + full);
  EXPECT_EQ(d.call(As::kShell, "settings.get")["result"]["settings"]["lock_after_minutes"], 20);
  EXPECT_EQ(outcome(d.call(As::kShell, "permissions.decide", {{"id", 1}, {"allow", true}})),
            "-32603 saving grants: " + full);
  std::string big(256 * 1024, 'y');
  std::string refused = sql(app, "INSERT INTO t VALUES (?)", {big}, 3);
  EXPECT_EQ(refused.substr(0, 7), "-32603 ") << refused;
  std::string key = outcome(d.call(As::kShell, "backend.api_key", {{"key", "sk-ant-api03-" + std::string(80, 'k')}}));
  EXPECT_EQ(key.substr(0, 7), "-32603 ") << key;
  EXPECT_NE(key.find(full), std::string::npos) << key;
  EXPECT_FALSE(fs::exists(d.data_dir() + "/api-key.tmp"));
  EXPECT_FALSE(fs::exists(d.data_dir() + "/api-key"));
  json mutated = d.call(As::kShell, "apps.mutate", {{"id", "pad"}, {"kind", "improve"}, {"text", ""}});
  ASSERT_TRUE(mutated.contains("result")) << mutated.dump();
  std::uint64_t job = mutated["result"]["job"];
  ASSERT_EQ(job, 1u);
  EXPECT_EQ(wait_for_job_end(d, job)["state"], "failed") << d.log();
  // The failed job left nothing in the app's repository or the staging folder.
  const std::string pad = apps + "/pad";
  EXPECT_FALSE(fs::exists(pad + "/.git/worktrees/m" + std::to_string(job)));
  EXPECT_FALSE(fs::exists(pad + "/.git/refs/heads/mutation/" + std::to_string(job)));
  EXPECT_FALSE(fs::exists(d.data_dir() + "/staging/pad-m" + std::to_string(job)));

  // With room again, the prompt that stayed is answered.
  fs::remove(d.data_dir() + "/filler");
  EXPECT_EQ(outcome(d.call(As::kShell, "permissions.decide", {{"id", 1}, {"allow", true}})), "ok");

  // After a restart: what was reported saved is there, what failed is not.
  d.stop();
  d.start();
  ASSERT_TRUE(d.running()) << d.log();
  EXPECT_EQ(d.call(As::kShell, "settings.get")["result"]["settings"]["lock_after_minutes"], 20);
  auto grants = base::read_file(d.data_dir() + "/grants.json");
  ASSERT_TRUE(grants);
  EXPECT_NE(grants->find("\"api.example.com\""), std::string::npos) << *grants;
  RawClient again(d.socket());
  again.write(R"({"jsonrpc":"2.0","id":0,"method":"host.hello","params":{"token":"window"}})" "\n");
  ASSERT_TRUE(again.read_line());
  EXPECT_EQ(sql(again, "SELECT v FROM t", json::array(), 1), R"({"changes":0,"rows":[{"v":"kept"}]})");
  // Job numbers start again at 1 and meet nothing of the failed job in their way.
  json next = d.call(As::kShell, "apps.mutate", {{"id", "pad"}, {"kind", "improve"}, {"text", ""}});
  ASSERT_TRUE(next.contains("result")) << next.dump();
  json ended = wait_for_job_end(d, next["result"]["job"]);
  EXPECT_EQ(ended.value("message", std::string()).find("exists"), std::string::npos) << ended.dump();
  EXPECT_NE(ended["state"], "failed") << ended.dump() << d.log();
}

}  // namespace
}  // namespace wendro::daemon::testing
