// What the Wayland filter of sandboxed windows costs, run by hand:
//
//   filter_bench [--runs N] [--frames N] [--package DIR]
//
// In one headless sway, with one wendro-wayland-filter in front of it, each run measures on
// the session's own socket and then on the filter's (in turns, so that a slow spell of the
// machine hits both):
// - an app window's first paint: wendro-host in normal mode on the package, timed from inside
//   by the paint probe module (as host_bench does), from the exec to the first painted frame;
// - a frame-callback round trip: a small window of the bench's own commits a buffer with a
//   frame callback and waits for its "done", `--frames` times;
// - a plain round trip (wl_display.sync), where the compositor answers at once: the relay's
//   own cost, without the wait for the next repaint.
// Only the socket differs; no sandbox is involved. As root it runs itself as the test user.
// FILTER_BENCH_VERBOSE=1 keeps the host's and the filter's logs.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "frame_client.hpp"
#include "testing/headless_sway.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  std::size_t at = std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
  return values[at];
}

// The filter in front of the session's display, once it says it is ready.
std::optional<wendro::base::Child> start_filter(const fs::path& program, const std::string& listen,
                                                const std::string& upstream) {
  wendro::base::ChildSpec spec;
  spec.argv = {program.string(), "--listen", listen, "--upstream", upstream};
  spec.out = wendro::base::Stdio::kPipe;
  if (!std::getenv("FILTER_BENCH_VERBOSE")) spec.err = wendro::base::Stdio::kNull;
  auto child = wendro::base::Child::spawn(spec);
  if (!child) {
    std::fprintf(stderr, "filter_bench: %s\n", child.error().to_string().c_str());
    return std::nullopt;
  }
  std::string said;
  while (said.find('\n') == std::string::npos) {
    pollfd p{child->stdout_pipe().get(), POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    char buf[64];
    ssize_t n = ::read(child->stdout_pipe().get(), buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, std::size_t(n));
  }
  if (said != "ready\n") {
    std::fprintf(stderr, "filter_bench: the filter did not start\n");
    return std::nullopt;
  }
  return std::move(child).value();
}

// One first paint of wendro-host on `display`: milliseconds from its exec, or none.
std::optional<double> first_paint(const fs::path& bin, const fs::path& package,
                                  const fs::path& sdk, const std::string& display) {
  char pattern[] = "/tmp/filter-bench.XXXXXX";
  if (!::mkdtemp(pattern)) return std::nullopt;
  fs::path dir = pattern;
  wendro::base::ChildSpec spec;
  // host_bench's inner mode stamps the exec time and loads the probe.
  spec.argv = {(bin / "host_bench").string(), "--exec", (dir / "figures").string(),
               (bin / "libhost_paint_probe.so").string(), (bin / "wendro-host").string(),
               package.string(), "--data-dir", (dir / "data").string()};
  spec.env_overrides = {"WAYLAND_DISPLAY=" + display, "WENDRO_BENCH_QUIT=1",
                        "WENDRO_SDK_DIR=" + sdk.string(), "WENDRO_SOCKET=" + (dir / "none").string()};
  if (!std::getenv("FILTER_BENCH_VERBOSE")) {
    spec.out = wendro::base::Stdio::kNull;
    spec.err = wendro::base::Stdio::kNull;
  }
  std::optional<double> painted;
  if (auto child = wendro::base::Child::spawn(spec)) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!child->try_wait() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    if (!child->try_wait()) {
      child->kill(SIGKILL);
      (void)child->wait();
    }
    auto figures = wendro::base::read_file(dir / "figures");
    const std::string key = "painted_ms=";
    if (figures) {
      if (auto at = figures->find(key); at != std::string::npos) {
        painted = std::atof(figures->c_str() + at + key.size());
      }
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return painted;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path self = fs::canonical("/proc/self/exe");
  fs::path bin = self.parent_path();
  fs::path source = fs::path(WENDRO_SOURCE_DIR);
  if (::geteuid() == 0) {
    // Compositors refuse root: the whole bench runs as the test user.
    std::string bash = "bash", as_user = (source / "scripts/as-test-user").string(), dashes = "--";
    std::vector<char*> args = {bash.data(), as_user.data(), dashes.data(),
                               const_cast<char*>(self.c_str())};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("bash", args.data());
    std::perror("filter_bench: bash");
    return 1;
  }
  int runs = 10, frames = 200;
  fs::path package = source / "host/app/testdata/paint";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--frames" && i + 1 < argc) {
      frames = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--package" && i + 1 < argc) {
      package = fs::absolute(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: filter_bench [--runs N] [--frames N] [--package DIR]\n");
      return 2;
    }
  }
  for (const char* needed :
       {"wendro-host", "wendro-wayland-filter", "host_bench", "libhost_paint_probe.so"}) {
    if (!fs::exists(bin / needed)) {
      std::fprintf(stderr, "filter_bench: %s is missing; build it first\n", (bin / needed).c_str());
      return 1;
    }
  }
  const char* runtime_env = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime_env || !*runtime_env) {
    std::fprintf(stderr, "filter_bench: XDG_RUNTIME_DIR is not set\n");
    return 1;
  }
  std::string runtime = runtime_env;

  char pattern[] = "/tmp/filter-bench-sway.XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  auto sway = wendro::testing::HeadlessSway::start(pattern, "output * bg #000000 solid_color");
  if (!sway) {
    std::fprintf(stderr, "filter_bench: %s\n", sway.error().to_string().c_str());
    return 1;
  }
  const std::string direct = sway->display();
  const std::string filtered = "filter-bench-" + std::to_string(::getpid());
  auto filter = start_filter(bin / "wendro-wayland-filter", runtime + "/" + filtered,
                             runtime + "/" + direct);
  if (!filter) return 1;
  std::printf("package %s, %d runs, %d frames a run, sway on %s, filter on %s\n",
              package.c_str(), runs, frames, direct.c_str(), filtered.c_str());

  struct Samples {
    std::vector<double> paint, frame, sync;
    int failed = 0;
  };
  std::map<std::string, Samples> samples;
  const std::vector<std::pair<std::string, std::string>> variants = {{"direct", direct},
                                                                     {"filtered", filtered}};
  for (int r = 0; r < runs; ++r) {
    for (const auto& [name, display] : variants) {
      Samples& s = samples[name];
      auto painted = first_paint(bin, package, source / "sdk", display);
      std::string error;
      auto trips = bench::host::time_round_trips(display, frames, error);
      if (!painted || !trips) {
        ++s.failed;
        std::printf("run %d %-8s FAIL %s\n", r + 1, name.c_str(),
                    !painted ? "no first paint" : error.c_str());
        continue;
      }
      s.paint.push_back(*painted);
      s.frame.insert(s.frame.end(), trips->frame_ms.begin(), trips->frame_ms.end());
      s.sync.insert(s.sync.end(), trips->sync_ms.begin(), trips->sync_ms.end());
      std::printf("run %d %-8s first paint %7.1f ms, frame median %6.3f ms, sync median %6.3f ms\n",
                  r + 1, name.c_str(), *painted, percentile(trips->frame_ms, 0.5),
                  percentile(trips->sync_ms, 0.5));
      std::fflush(stdout);
    }
  }

  std::printf("\n%-8s %5s %15s %15s %15s %15s %15s\n", "socket", "runs", "paint med ms",
              "frame med ms", "frame p95 ms", "sync med ms", "sync p95 ms");
  for (const auto& [name, display] : variants) {
    const Samples& s = samples[name];
    std::printf("%-8s %5zu %15.1f %15.3f %15.3f %15.3f %15.3f\n", name.c_str(), s.paint.size(),
                percentile(s.paint, 0.5), percentile(s.frame, 0.5), percentile(s.frame, 0.95),
                percentile(s.sync, 0.5), percentile(s.sync, 0.95));
  }
  filter->kill(SIGTERM);
  (void)filter->wait();
  std::error_code ec;
  fs::remove_all(pattern, ec);
  return samples["direct"].failed + samples["filtered"].failed ? 1 : 0;
}
