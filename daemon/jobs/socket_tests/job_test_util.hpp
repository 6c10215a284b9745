#pragma once

// Helpers of the change-job tests on the daemon's socket: waiting for a job, reading the app's
// repository, a stand-in for wendro-host, and looking for processes a job left behind.

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "daemon/core/socket_tests/daemon_fixture.hpp"

namespace wendro::daemon::testing {

/// The job once it is in one of `states` (polled for up to 90 s).
inline nlohmann::json wait_for_job(const Daemon& d, std::uint64_t id,
                                   const std::vector<std::string>& states) {
  for (int i = 0; i < 1800; ++i) {
    nlohmann::json jobs = d.call(As::kShell, "jobs.list")["result"];
    for (const auto& job : jobs) {
      if (job["id"] != id) continue;
      for (const auto& s : states) {
        if (job["state"] == s) return job;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "job " << id << " never reached the state; log:\n" << d.log();
  return {};
}

/// Writes a stand-in for wendro-host into `dir` and gives its path. It runs in the app
/// sandbox under the headless compositor as the real host would. As a preview window it runs
/// until it is ended; as the app's own window (opened once the app is made) it ends at once,
/// being no part of any job. In test mode it waits for the file `go` beside the report (see
/// `tell_stand_in`), then does what the file says:
/// - "pass" or "fail": writes a passing report, or a failing one with the error "the stand-in
///   failed";
/// - "hang": never ends (nor does a process it starts);
/// - "no-report": ends at once without a report;
/// - "big-report": writes a passing report of more than 1 MiB.
/// Every process of it has its path on its command line (see `processes_running`).
inline std::string write_stand_in_host(const std::string& dir) {
  std::string path = dir + "/stand-in-host";
  const char* script = R"SH(#!/bin/sh
if [ "$1" = linger ]; then
  while :; do sleep 1; done
fi
linger() {
  "$0" linger &
  while :; do sleep 1; done
}
report=
previous=
for arg in "$@"; do
  [ "$arg" = --preview ] && linger
  [ "$previous" = --report ] && report=$arg
  previous=$arg
done
[ -n "$report" ] || exit 0
go="$(dirname "$report")/go"
while [ ! -f "$go" ]; do sleep 0.05; done
case "$(cat "$go")" in
  pass) printf '{"ok":true,"errors":[],"failures":[]}' > "$report" ;;
  fail) printf '{"ok":false,"errors":["the stand-in failed"],"failures":[]}' > "$report" ;;
  hang) linger ;;
  no-report) exit 0 ;;
  big-report)
    { printf '{"ok":true,"errors":[],"failures":[],"pad":"'
      yes x | head -c 2200000 | tr -d '\n'
      printf '"}'; } > "$report" ;;
esac
)SH";
  EXPECT_TRUE(base::write_file_atomic(path, script));
  EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
  return path;
}

/// The processes whose command line mentions `text` (the compositor, the sandbox and the
/// stand-in host all carry the stand-in's path).
inline std::set<pid_t> processes_running(const std::string& text) {
  std::set<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == ::getpid()) continue;
    // A zombie has an empty command line: it has ended already.
    auto cmdline = base::read_file(std::string("/proc/") + entry->d_name + "/cmdline");
    if (cmdline.ok() && cmdline->find(text) != std::string::npos) {
      found.insert(static_cast<pid_t>(pid));
    }
  }
  ::closedir(proc);
  return found;
}

/// Waits (up to 20 s) until no process mentions `text`; kills what is left when some do, so
/// one test's leftovers never reach the next, and tells what was left (each process's parent
/// and command line), "" when nothing was.
inline std::string left_running(const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!processes_running(text).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string told;
  for (pid_t pid : processes_running(text)) {
    const std::string proc = "/proc/" + std::to_string(pid);
    auto cmdline = base::read_file(proc + "/cmdline");
    auto stat = base::read_file(proc + "/stat");
    std::string line = cmdline.ok() ? *cmdline : "";
    std::replace(line.begin(), line.end(), '\0', ' ');
    // The parent is the second field after the name, which ends at the last ')'.
    std::string parent = "?";
    if (stat.ok() && stat->rfind(')') != std::string::npos) {
      std::istringstream fields(stat->substr(stat->rfind(')') + 1));
      std::string state;
      fields >> state >> parent;
    }
    told += std::to_string(pid) + " (parent " + parent + "): " + line + "\n";
    ::kill(pid, SIGKILL);
  }
  return told;
}

inline bool none_left_running(const std::string& text) { return left_running(text).empty(); }

/// Waits (up to 60 s) until `path` exists.
inline bool wait_for_path(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  struct stat st {};
  while (::stat(path.c_str(), &st) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ::stat(path.c_str(), &st) == 0;
}

/// A daemon on the fake backend whose app windows are a stand-in host (see
/// `write_stand_in_host`), with the app "pad".
class StandInHostTest : public ::testing::Test {
 protected:
  /// Starts the daemon; with `make_pad`, then makes the app "pad" as job 1.
  void start(const std::vector<std::string>& env = {}, bool make_pad = true) {
    d_.add_env("WENDRO_PROMPTS_DIR=" + wendro::testing::source_dir() + "/prompts");
    d_.add_env("WENDRO_FAKE_DELAY_MS=0");
    d_.add_env("WENDRO_APPS_PATH=" + d_.data_dir() + "/apps:" + d_.root() + "/apps");
    host_ = write_stand_in_host(d_.root());
    d_.add_env("WENDRO_HOST_BIN=" + host_);
    // The sandbox lays a fresh /tmp over the compositor's socket when the runtime folder lies
    // below /tmp (as the test user's does), so the daemon gets one elsewhere.
    char runtime[] = "/var/tmp/wendro-jobs-XXXXXX";
    ASSERT_NE(::mkdtemp(runtime), nullptr);
    runtime_ = runtime;
    d_.add_env("XDG_RUNTIME_DIR=" + runtime_);
    for (const std::string& entry : env) d_.add_env(entry);
    d_.start();
    app_ = d_.data_dir() + "/apps/pad";
    if (!make_pad) return;
    nlohmann::json r = d_.call(As::kShell, "apps.generate", {{"request", "pad"}});
    ASSERT_EQ(r["result"]["job"], 1) << r.dump();
    ASSERT_EQ(wait_for_job(d_, 1, {"done", "failed"})["state"], "done");
  }

  /// The stock app "pad" at `version` in the stock folder; its style sheet's one line sets
  /// `colour`, so a change that adds styles conflicts with a stock version of another colour.
  void write_stock_pad(const std::string& version, const std::string& colour) {
    const std::string stock = d_.root() + "/apps/pad";
    auto write = [](const std::string& path, const std::string& text) {
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      ASSERT_TRUE(base::write_file_atomic(path, text));
    };
    write(stock + "/manifest.toml", "id = \"pad\"\nname = \"Pad\"\nversion = \"" + version + "\"\n");
    write(stock + "/src/index.html",
          "<!doctype html><html><head><link rel=\"stylesheet\" href=\"style.css\">"
          "<script src=\"wendro://sdk/wendro.js\"></script></head>"
          "<body><h1>Pad</h1></body></html>\n");
    write(stock + "/src/style.css", "body { color: " + colour + "; }\n");
  }

  /// A change of the user's that passes its checks and is accepted.
  void accept_change(const std::string& kind, const std::string& text) {
    std::uint64_t job = mutate(kind, text);
    tell_stand_in(job, "pass");
    ASSERT_EQ(wait_for_job(d_, job, {"preview", "failed", "rejected"})["state"], "preview")
        << d_.log();
    d_.call(As::kShell, "mutation.accept", {{"id", job}});
    ASSERT_EQ(wait_for_job(d_, job, {"done", "failed"})["state"], "done");
  }

  std::uint64_t mutate(const std::string& kind, const std::string& text) {
    nlohmann::json r =
        d_.call(As::kShell, "apps.mutate", {{"id", "pad"}, {"kind", kind}, {"text", text}});
    EXPECT_TRUE(r.contains("result")) << r.dump();
    return r["result"]["job"].get<std::uint64_t>();
  }

  std::string work_folder(std::uint64_t job) const {
    return d_.data_dir() + "/staging/pad-m" + std::to_string(job);
  }

  /// Once the job's smoke test has begun, tells its stand-in host what to do.
  void tell_stand_in(std::uint64_t job, const std::string& what) {
    std::string smoke = work_folder(job) + "/smoke";
    ASSERT_TRUE(wait_for_path(smoke)) << "job " << job << " never began its smoke test";
    ASSERT_TRUE(base::write_file_atomic(smoke + "/go", what));
  }

  /// Nothing of the job is left: its branch, worktree, work folder, host and compositor.
  void expect_clean(std::uint64_t job) {
    EXPECT_EQ(git(app_, {"branch", "--list", "mutation/" + std::to_string(job)}), "");
    EXPECT_EQ(git(app_, {"worktree", "list"}).find("pad-m" + std::to_string(job)),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(work_folder(job)));
    EXPECT_EQ(left_running(host_), "") << "a host or compositor outlived the job";
  }

  void TearDown() override {
    if (d_.running()) d_.stop();
    if (!host_.empty()) none_left_running(host_);
    std::error_code ec;
    if (!runtime_.empty()) std::filesystem::remove_all(runtime_, ec);
  }

  Daemon d_;
  std::string runtime_;
  std::string app_;
  std::string host_;
};

}  // namespace wendro::daemon::testing
