// Start to first painted frame of a small app in wendro-host, against a bare WebKitGTK window
// loading the same page under the same compositor; and the host's memory. Run by hand:
//
//   host_bench [--runs N] [--package DIR]
//
// Each run starts a fresh headless cage as the unprivileged test user, with one program in it:
// the bare window on the package's entry page, wendro-host in normal mode, or wendro-host in
// test mode (--test --report --screenshot). The programs time themselves (paint_probe.hpp):
// this driver only passes the exec time, collects their figures and prints the medians.
//
// Inner use, by the runs themselves: host_bench --exec OUT MODULE PROGRAM [ARGS...] sets the
// probe's environment (MODULE "-" for none) and execs PROGRAM.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Figures = std::map<std::string, double>;

constexpr int kRunTimeoutSeconds = 30;

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

int exec_timed(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "host_bench: --exec OUT MODULE PROGRAM [ARGS...]\n");
    return 2;
  }
  setenv("WENDRO_BENCH_T0", std::to_string(monotonic_ns()).c_str(), 1);
  setenv("WENDRO_BENCH_OUT", argv[2], 1);
  if (std::strcmp(argv[3], "-") != 0) setenv("GTK_MODULES", argv[3], 1);
  setenv("GDK_BACKEND", "wayland", 1);
  execv(argv[4], argv + 4);
  std::fprintf(stderr, "host_bench: cannot run %s: %s\n", argv[4], std::strerror(errno));
  return 1;
}

Figures read_figures(const fs::path& path) {
  Figures figures;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The first value of a key wins: the exit hook repeats the memory lines only when the
    // settle timer did not run.
    figures.emplace(line.substr(0, eq), std::atof(line.c_str() + eq + 1));
  }
  return figures;
}

struct Run {
  Figures figures;
  double wall_ms = 0;
  bool timed_out = false;
  int status = 0;
  std::string report;
};

// Runs argv in a process group of its own; stops that group when it outlives the timeout.
Run run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  Run run;
  long long start = monotonic_ns();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0 && !std::getenv("HOST_BENCH_VERBOSE")) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  setpgid(pid, pid);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRunTimeoutSeconds);
  while (true) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      run.status = status;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      run.timed_out = true;
      kill(-pid, SIGTERM);
      std::this_thread::sleep_for(std::chrono::seconds(2));
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.wall_ms = double(monotonic_ns() - start) / 1e6;
  return run;
}

std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string entry_page(const fs::path& package) {
  // The manifest's `entry`, or its default.
  std::ifstream manifest(package / "manifest.toml");
  std::string line;
  while (std::getline(manifest, line)) {
    if (line.rfind("entry", 0) == 0) {
      auto open = line.find('"'), close = line.rfind('"');
      if (open != std::string::npos && close > open) {
        return (package / line.substr(open + 1, close - open - 1)).string();
      }
    }
  }
  return (package / "src" / "index.html").string();
}

struct Variant {
  std::string name;
  bool host;
  bool test;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--exec") == 0) return exec_timed(argc, argv);

  fs::path self = fs::canonical("/proc/self/exe");
  fs::path bin = self.parent_path();
  fs::path source = fs::path(WENDRO_SOURCE_DIR);
  int runs = 5;
  fs::path package = source / "host/app/testdata/paint";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--package" && i + 1 < argc) {
      package = fs::absolute(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: host_bench [--runs N] [--package DIR]\n");
      return 2;
    }
  }
  fs::path host = bin / "wendro-host";
  fs::path module = bin / "libhost_paint_probe.so";
  fs::path bare = bin / "bare_webkit_window";
  for (const auto& needed : {host, module, bare}) {
    if (!fs::exists(needed)) {
      std::fprintf(stderr, "host_bench: %s is missing; build it first\n", needed.c_str());
      return 1;
    }
  }
  std::string page = entry_page(package);
  std::printf("package %s, page %s, %d runs each\n", package.c_str(), page.c_str(), runs);

  const std::vector<Variant> variants = {
      {"bare WebKitGTK", false, false}, {"host normal", true, false}, {"host test", true, true}};
  // Runs interleave the variants, so that a slow spell of the machine hits all of them.
  std::map<std::string, std::map<std::string, std::vector<double>>> samples;
  std::map<std::string, int> failures;
  for (int r = 0; r < runs; ++r) {
    for (const auto& v : variants) {
      char pattern[] = "/tmp/host-bench.XXXXXX";
      if (!mkdtemp(pattern)) {
        std::perror("host_bench: mkdtemp");
        return 1;
      }
      fs::path dir = pattern;
      // The test user writes its figures, report and data here.
      chmod(dir.c_str(), 0777);
      fs::path out = dir / "figures";
      std::vector<std::string> argv_run = {"bash", (source / "scripts/as-test-user").string(),
                                           "--",   "cage",
                                           "--",   self.string(),
                                           "--exec", out.string()};
      if (v.host) {
        argv_run.insert(argv_run.end(), {module.string(), host.string(), package.string(),
                                         "--data-dir", (dir / "data").string()});
        if (v.test) {
          argv_run.insert(argv_run.end(), {"--test", "--report", (dir / "report.json").string(),
                                           "--screenshot", (dir / "shot.png").string()});
        }
      } else {
        argv_run.insert(argv_run.end(), {"-", bare.string(), page});
      }
      std::vector<std::string> env = {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                                      "WLR_LIBINPUT_NO_DEVICES=1",
                                      "WENDRO_SDK_DIR=" + (source / "sdk").string()};
      // Test mode ends by itself after its report; the others leave once measured.
      if (!v.test) env.push_back("WENDRO_BENCH_QUIT=1");
      Run run = run_child(argv_run, env);
      run.figures = read_figures(out);
      if (v.test) {
        std::ifstream report(dir / "report.json");
        std::getline(report, run.report);
      }
      bool ok = !run.timed_out && run.figures.count("painted_ms");
      std::printf("run %d %-15s %s painted %7.1f ms finished %7.1f ms, ui peak %6.0f MiB, "
                  "tree %6.0f MiB, wall %7.1f ms%s%s\n",
                  r + 1, v.name.c_str(), ok ? "ok  " : "FAIL", run.figures["painted_ms"],
                  run.figures["finished_ms"], run.figures["ui_hwm_kb"] / 1024,
                  run.figures["tree_rss_kb"] / 1024, run.wall_ms,
                  run.report.empty() ? "" : ", report ", run.report.c_str());
      std::fflush(stdout);
      if (!ok) {
        ++failures[v.name];
      } else {
        for (const auto& [key, value] : run.figures) samples[v.name][key].push_back(value);
        samples[v.name]["wall_ms"].push_back(run.wall_ms);
      }
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  }

  std::printf("\nmedians over the successful runs\n");
  std::printf("%-15s %5s %10s %10s %10s %11s %11s %11s %10s\n", "variant", "runs", "commit ms",
              "finish ms", "paint ms", "ui peak MiB", "ui rss MiB", "tree MiB", "wall ms");
  auto med = [&](const std::string& v, const std::string& key) {
    return median(samples[v][key]).value_or(-1);
  };
  for (const auto& v : variants) {
    std::printf("%-15s %5zu %10.1f %10.1f %10.1f %11.1f %11.1f %11.1f %10.1f\n", v.name.c_str(),
                samples[v.name]["painted_ms"].size(), med(v.name, "committed_ms"),
                med(v.name, "finished_ms"), med(v.name, "painted_ms"),
                med(v.name, "ui_hwm_kb") / 1024, med(v.name, "ui_rss_kb") / 1024,
                med(v.name, "tree_rss_kb") / 1024, med(v.name, "wall_ms"));
  }
  double bare_paint = med("bare WebKitGTK", "painted_ms");
  for (const char* name : {"host normal", "host test"}) {
    double paint = med(name, "painted_ms");
    if (bare_paint > 0 && paint > 0) {
      std::printf("%s / bare, first painted frame: %.2fx (goal at most 1.2x)\n", name,
                  paint / bare_paint);
    }
  }
  int failed = 0;
  for (const auto& [name, count] : failures) {
    std::printf("%s: %d failed runs\n", name.c_str(), count);
    failed += count;
  }
  return failed ? 1 : 0;
}
