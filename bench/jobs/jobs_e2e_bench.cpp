// End-to-end job timings through the real wendrod on the fake backend: a creation (no delay)
// until its job is done (the daemon starts its window right after), and a change (the fake's
// fixed pauses) until its preview, each against the time the job spent in its checks (lint and
// smoke test). The job's states are polled every 2 ms, so a phase is known to a few ms.
//
//   jobs_e2e_bench [--rounds N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <stdlib.h>

#include "daemon/core/socket_tests/daemon_fixture.hpp"

namespace dt = wendro::daemon::testing;
using Clock = std::chrono::steady_clock;

namespace {

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Phases {
  Clock::time_point start;
  Clock::time_point testing;  ///< first seen in "testing" (start when never seen)
  Clock::time_point end;
  std::string state;
};

// Polls the job until it reaches one of `ends`, noting when it was first seen testing.
Phases follow(const dt::Daemon& d, std::uint64_t id, Clock::time_point start,
              const std::vector<std::string>& ends) {
  Phases p{start, start, start, ""};
  bool seen_testing = false;
  auto give_up = start + std::chrono::seconds(120);
  while (Clock::now() < give_up) {
    nlohmann::json jobs = d.call(dt::As::kShell, "jobs.list")["result"];
    auto now = Clock::now();
    for (const auto& job : jobs) {
      if (job["id"] != id) continue;
      std::string state = job["state"];
      if (state == "testing" && !seen_testing) {
        seen_testing = true;
        p.testing = now;
      }
      if (std::find(ends.begin(), ends.end(), state) != ends.end()) {
        p.end = now;
        p.state = state;
        return p;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  p.state = "timed out";
  return p;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: jobs_e2e_bench [--rounds N]\n");
      return 1;
    }
  }

  dt::Daemon d;
  d.add_env("WENDRO_PROMPTS_DIR=" + wendro::testing::source_dir() + "/prompts");
  d.add_env("WENDRO_FAKE_DELAY_MS=0");
  d.add_env("WENDRO_APPS_PATH=" + d.data_dir() + "/apps:" + d.root() + "/apps");
  d.add_env("WENDRO_HOST_BIN=" + wendro::testing::program("wendro-host"));
  // The sandbox lays a fresh /tmp over the compositor's socket when the runtime folder lies
  // below /tmp, so the daemon gets one elsewhere.
  char runtime[] = "/var/tmp/wendro-jobs-bench-XXXXXX";
  if (::mkdtemp(runtime) == nullptr) {
    std::fprintf(stderr, "jobs_e2e_bench: cannot make a runtime folder\n");
    return 1;
  }
  d.add_env(std::string("XDG_RUNTIME_DIR=") + runtime);
  d.start();

  std::uint64_t next_job = 1;
  std::vector<double> creation_ms;
  for (int r = 0; r < rounds; ++r) {
    std::string request = "pad" + std::to_string(r);
    auto start = Clock::now();
    nlohmann::json reply = d.call(dt::As::kShell, "apps.generate", {{"request", request}});
    if (!reply.contains("result")) {
      std::fprintf(stderr, "jobs_e2e_bench: apps.generate: %s\n", reply.dump().c_str());
      return 1;
    }
    std::uint64_t id = reply["result"]["job"];
    next_job = id + 1;
    Phases p = follow(d, id, start, {"done", "failed", "cancelled"});
    if (p.state != "done") {
      std::fprintf(stderr, "jobs_e2e_bench: creation ended %s; log:\n%s\n", p.state.c_str(),
                   d.log().c_str());
      return 1;
    }
    creation_ms.push_back(ms_between(p.start, p.end));
  }

  std::vector<double> change_ms, smoke_ms, stream_ms;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    nlohmann::json reply = d.call(dt::As::kShell, "apps.mutate",
                                  {{"id", "pad0"}, {"kind", "change"}, {"text", "make it blue"}});
    if (!reply.contains("result")) {
      std::fprintf(stderr, "jobs_e2e_bench: apps.mutate: %s\n", reply.dump().c_str());
      return 1;
    }
    std::uint64_t id = reply["result"]["job"];
    next_job = id + 1;
    Phases p = follow(d, id, start, {"preview", "rejected", "failed", "cancelled", "done"});
    if (p.state != "preview") {
      std::fprintf(stderr, "jobs_e2e_bench: change ended %s; log:\n%s\n", p.state.c_str(),
                   d.log().c_str());
      return 1;
    }
    change_ms.push_back(ms_between(p.start, p.end));
    stream_ms.push_back(ms_between(p.start, p.testing));
    smoke_ms.push_back(ms_between(p.testing, p.end));
    // Reject so the next round starts from the same version.
    nlohmann::json rej = d.call(dt::As::kShell, "mutation.reject", {{"id", id}});
    Phases after = follow(d, id, Clock::now(), {"rejected", "failed", "cancelled", "done"});
    if (after.state == "timed out") {
      std::fprintf(stderr, "jobs_e2e_bench: reject: %s\n", rej.dump().c_str());
      return 1;
    }
  }
  (void)next_job;

  double smoke = median(smoke_ms);
  std::printf("median of %d rounds (job states polled every 2 ms)\n", rounds);
  std::printf("creation, delay 0, to done (launch next) %7.1f ms  (%.2fx the smoke test)\n",
              median(creation_ms), median(creation_ms) / smoke);
  std::printf("change to preview                       %8.1f ms  (%.2fx the smoke test)\n",
              median(change_ms), median(change_ms) / smoke);
  std::printf("  of which reply streamed and applied   %8.1f ms\n", median(stream_ms));
  std::printf("  of which checks (lint + smoke test)   %8.1f ms\n", smoke);
  // The launch follows the done state; without a session it can fail, which the log says.
  std::string log = d.log();
  for (std::size_t at = log.find("launching pad"); at != std::string::npos;
       at = log.find("launching pad", at + 1)) {
    std::printf("log: %s\n", log.substr(at, log.find('\n', at) - at).c_str());
  }
  d.stop();
  std::error_code ec;
  std::filesystem::remove_all(runtime, ec);
  return 0;
}
