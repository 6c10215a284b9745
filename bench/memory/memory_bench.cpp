// Memory of the shell and of app windows under headless sway, each against bare WebKitGTK
// windows on the same pages. Run by hand as the test user:
//
//   scripts/as-test-user -- BUILD/bin/memory_bench [--runs N] [--wait SECONDS]
//       [--also-shell PROGRAM]... [--skip shell,window,windows,bare]
//
// Every figure is the PSS (from /proc/PID/smaps_rollup) summed over a program and every process
// below it (its web and network processes), read once the page is up and the processes have
// gone quiet (after SECONDS, 2 by default, then at most 2 ticks of CPU in a second); medians of
// N runs (5 by default), each in fresh processes:
//   shell:   wendro-shell on the stock parts with a stand-in daemon, once every surface has said
//            ready; against bare_pages with the same six pages (panel, launcher, desktop,
//            prompt, system, osd), one default web view each, in one process. Each
//            --also-shell program (another build's wendro-shell) runs too, in turn with this
//            build's in every run, so that both meet the same machine: PSS moves with every
//            other process that maps the same libraries, private dirty memory does not.
//   window:  one wendro-host window of the Files app (started without a daemon), once its page
//            has painted; against one bare window on the same page.
//   windows: five wendro-host windows of five apps at once, summed; against five bare windows.
// Beside the memory it prints how long the pages took to load or paint, so that a change that
// saves memory can be seen not to cost start time.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "bench/shell/output_reader.hpp"
#include "bench/shell/proc_stats.hpp"
#include "bench/shell/running_program.hpp"
#include "bench/shell/stand_in_daemon.hpp"
#include "testing/headless_sway.hpp"
#include "testing/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using wendro::base::Child;
using wendro::base::ChildSpec;
using wendro::base::Stdio;
using wendro::bench::OutputReader;

constexpr const char* kShellSurfaces[] = {"panel",  "launcher", "desktop",
                                          "prompt", "system",   "osd"};
// Five apps with a web page of their own (the terminal is a native program).
constexpr const char* kWindowApps[] = {"files", "settings", "web", "shell-launcher", "shell-panel"};

struct Env {
  fs::path bin;
  std::string source;
  std::string display;
  wendro::testing::TempDir& dir;
  std::string path;  // PATH for the shell: the swayidle stand-in first
};

using Running = wendro::bench::RunningProgram;

// The bare windows print their figures on standard output, the programs on standard error.
std::optional<Running> start(ChildSpec spec, bool read_stdout) {
  if (read_stdout) {
    spec.out = Stdio::kPipe;
    spec.err = Stdio::kNull;
  } else {
    spec.err = Stdio::kPipe;
  }
  return wendro::bench::start_program(spec, "memory_bench");
}

struct Memory {
  double mib = 0;
  double private_dirty_mib = 0;  // moves only with what the processes themselves allocate
  int processes = 0;
  std::map<std::string, double> by_name;  // MiB per process name, summed
};

// Seconds to wait after a page is up before the processes are left to settle and measured.
int wait_seconds = 2;
// Whether the bare windows run beside (--skip bare leaves them out).
bool with_bare = true;

Memory measure(const std::vector<pid_t>& roots) {
  std::this_thread::sleep_for(std::chrono::seconds(wait_seconds));
  wendro::bench::settle(roots, 120s);
  Memory memory;
  for (pid_t root : roots) {
    const auto snapshot = wendro::bench::memory_snapshot("", root, "Pss");
    memory.mib += double(snapshot.total()) / 1024.0;
    memory.private_dirty_mib +=
        double(wendro::bench::memory_snapshot("", root, "Private_Dirty").total()) / 1024.0;
    memory.processes += static_cast<int>(snapshot.kib.size());
    for (const auto& [pid, kib] : snapshot.kib) {
      memory.by_name[snapshot.names.at(pid)] += double(kib) / 1024.0;
    }
  }
  return memory;
}

ChildSpec bare_spec(const Env& env, const std::vector<std::string>& pages) {
  ChildSpec spec;
  spec.argv = {(env.bin / "bare_pages").string()};
  spec.argv.insert(spec.argv.end(), pages.begin(), pages.end());
  spec.env_overrides = {"WAYLAND_DISPLAY=" + env.display, "GDK_BACKEND=wayland"};
  return spec;
}

std::string app_page(const Env& env, const std::string& app) {
  return env.source + "/apps/" + app + "/src/index.html";
}

// The figures of one kind of run over all runs.
struct Series {
  std::vector<double> mib;
  std::vector<double> private_dirty;
  std::vector<double> processes;
  std::vector<double> start_ms;  // load or paint time, whatever the run can tell
  std::map<std::string, std::vector<double>> by_name;

  void add(const Memory& memory, std::optional<double> ms) {
    mib.push_back(memory.mib);
    private_dirty.push_back(memory.private_dirty_mib);
    processes.push_back(memory.processes);
    if (ms) start_ms.push_back(*ms);
    for (const auto& [name, value] : memory.by_name) by_name[name].push_back(value);
  }
};

void print_series(const char* what, const Series& s, const char* start_what) {
  using wendro::bench::median;
  std::printf("  %-44s PSS median %7.1f MiB in %2.0f processes; all:", what, median(s.mib),
              median(s.processes));
  for (double v : s.mib) std::printf(" %.1f", v);
  std::printf("\n");
  std::printf("  %-44s private dirty median %7.1f MiB; all:", "", median(s.private_dirty));
  for (double v : s.private_dirty) std::printf(" %.1f", v);
  std::printf("\n");
  if (!s.start_ms.empty()) {
    std::printf("  %-44s %s median %6.0f ms; all:", "", start_what, median(s.start_ms));
    for (double v : s.start_ms) std::printf(" %.0f", v);
    std::printf("\n");
  }
  std::printf("  %-44s by process (median MiB):", "");
  for (const auto& [name, values] : s.by_name)
    std::printf(" %s %.1f", name.c_str(), median(values));
  std::printf("\n");
}

// "wendro-shell: NAME ready (N ms)": the milliseconds from the surface's build to its ready.
std::optional<double> ready_ms(const std::string& log, const std::string& surface) {
  const std::string key = "wendro-shell: " + surface + " ready (";
  const auto at = log.find(key);
  if (at == std::string::npos) return std::nullopt;
  return std::atof(log.c_str() + at + key.size());
}

// One start of the shell program `program` to every surface ready, measured; false when it
// did not come up.
bool measure_shell(const Env& env, wendro::bench::StandInDaemon& daemon, const std::string& program,
                   Series& series, std::map<std::string, std::vector<double>>& ready) {
  ChildSpec spec;
  spec.argv = {program};
  spec.env_overrides = {"WAYLAND_DISPLAY=" + env.display,
                        "GDK_BACKEND=wayland",
                        "WENDRO_APPS_PATH=" + env.source + "/apps",
                        "WENDRO_SHELL_UI=" + env.source + "/shell/ui",
                        "WENDRO_SOCKET=" + (env.dir / "daemon.sock"),
                        "PATH=" + env.path};
  auto running = start(spec, false);
  if (!running) return false;
  bool up = true;
  for (const char* surface : kShellSurfaces) {
    if (!running->output->wait_for("wendro-shell: " + std::string(surface) + " ready",
                                   Clock::now() + 60s)) {
      std::fprintf(stderr, "memory_bench: the shell's %s did not get ready; its log:\n%s", surface,
                   running->output->text().c_str());
      up = false;
      break;
    }
  }
  if (up) {
    const std::string log = running->output->text();
    std::optional<double> slowest;
    for (const char* surface : kShellSurfaces) {
      if (auto ms = ready_ms(log, surface)) {
        ready[surface].push_back(*ms);
        slowest = std::max(slowest.value_or(0), *ms);
      }
    }
    series.add(measure({running->child.pid()}), slowest);
  }
  running->stop();
  daemon.drop_streams();
  return up;
}

// `programs`: the shells to measure, in turn within each run (this build's first).
void bench_shell(const Env& env, wendro::bench::StandInDaemon& daemon, int runs,
                 const std::vector<std::string>& programs) {
  std::vector<Series> shells(programs.size());
  std::vector<std::map<std::string, std::vector<double>>> ready(programs.size());
  Series bare;
  for (int r = 0; r < runs; ++r) {
    for (std::size_t i = 0; i < programs.size(); ++i) {
      if (!measure_shell(env, daemon, programs[i], shells[i], ready[i])) return;
    }
    if (with_bare) {
      std::vector<std::string> pages = {app_page(env, "shell-panel"),
                                        app_page(env, "shell-launcher"),
                                        app_page(env, "shell-desktop")};
      for (const char* page : {"prompt", "system", "osd"}) {
        pages.push_back(env.source + "/shell/ui/" + page + ".html");
      }
      const auto t0 = Clock::now();
      auto running = start(bare_spec(env, pages), true);
      if (!running) return;
      auto at = running->output->wait_for("ready", Clock::now() + 60s);
      if (!at) {
        std::fprintf(stderr, "memory_bench: the bare pages did not load\n");
        return;
      }
      bare.add(measure({running->child.pid()}),
               std::chrono::duration<double, std::milli>(*at - t0).count());
      running->stop();
    }
  }
  std::printf("shell after start (%d runs each, in turn):\n", runs);
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const std::string title = "wendro-shell" + (i == 0 ? std::string() : " " + programs[i]);
    print_series(title.c_str(), shells[i], "slowest surface ready");
    std::printf("  %-44s ready per surface (median ms):", "");
    for (const char* surface : kShellSurfaces) {
      std::printf(" %s %.0f", surface, wendro::bench::median(ready[i][surface]));
    }
    std::printf("\n");
  }
  if (with_bare) {
    print_series("bare_pages, the same six pages", bare, "all loaded (from spawn)");
    const double b = wendro::bench::median(bare.mib);
    for (std::size_t i = 0; b > 0 && i < programs.size(); ++i) {
      std::printf("  ratio %s / bare: %.2fx\n", i == 0 ? "wendro-shell" : programs[i].c_str(),
                  wendro::bench::median(shells[i].mib) / b);
    }
  }
  std::fflush(stdout);
}

// One wendro-host window per app, started at once; the paint probe module reports its first
// painted frame into a file of its own.
struct HostRun {
  std::vector<Running> hosts;
  std::vector<fs::path> figures;
};

std::optional<double> figure(const fs::path& file, const std::string& key) {
  auto text = wendro::base::read_file(file);
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + "=", 0) == 0) return std::atof(line.c_str() + key.size() + 1);
  }
  return std::nullopt;
}

void bench_windows(const Env& env, int runs, std::size_t count) {
  Series ours, bare;
  for (int r = 0; r < runs; ++r) {
    {
      HostRun run;
      for (std::size_t i = 0; i < count; ++i) {
        const std::string app = kWindowApps[i];
        const fs::path out = env.dir / ("figures-" + app + "-" + std::to_string(r));
        ChildSpec spec;
        spec.argv = {(env.bin / "wendro-host").string(), env.source + "/apps/" + app, "--data-dir",
                     env.dir / ("data-" + app)};
        spec.env_overrides = {"WAYLAND_DISPLAY=" + env.display, "GDK_BACKEND=wayland",
                              "GTK_MODULES=" + (env.bin / "libhost_paint_probe.so").string(),
                              "WENDRO_BENCH_OUT=" + out.string()};
        auto running = start(spec, false);
        if (!running) return;
        run.hosts.push_back(std::move(*running));
        run.figures.push_back(out);
      }
      // The probe writes its memory line half a second after the first painted frame.
      std::vector<double> painted;
      for (const fs::path& file : run.figures) {
        const auto end = Clock::now() + 60s;
        while (!figure(file, "tree_rss_kb") && Clock::now() < end)
          std::this_thread::sleep_for(50ms);
        if (auto ms = figure(file, "painted_ms")) painted.push_back(*ms);
      }
      if (painted.size() != count) {
        std::fprintf(stderr, "memory_bench: a window did not paint; its log:\n%s",
                     run.hosts.back().output->text().c_str());
        return;
      }
      std::vector<pid_t> roots;
      for (const Running& host : run.hosts) roots.push_back(host.child.pid());
      ours.add(measure(roots), wendro::bench::median(painted));
      for (Running& host : run.hosts) host.stop();
    }
    if (with_bare) {
      std::vector<Running> windows;
      const auto t0 = Clock::now();
      std::optional<Clock::time_point> last;
      for (std::size_t i = 0; i < count; ++i) {
        auto running = start(bare_spec(env, {app_page(env, kWindowApps[i])}), true);
        if (!running) return;
        windows.push_back(std::move(*running));
      }
      for (Running& window : windows) {
        auto at = window.output->wait_for("ready", Clock::now() + 60s);
        if (!at) {
          std::fprintf(stderr, "memory_bench: a bare window did not load\n");
          return;
        }
        last = std::max(last.value_or(*at), *at);
      }
      std::vector<pid_t> roots;
      for (const Running& window : windows) roots.push_back(window.child.pid());
      bare.add(measure(roots), std::chrono::duration<double, std::milli>(*last - t0).count());
      for (Running& window : windows) window.stop();
    }
  }
  if (count == 1) {
    std::printf("one app window, %s (%d runs each):\n", kWindowApps[0], runs);
  } else {
    std::printf("%zu app windows at once:", count);
    for (std::size_t i = 0; i < count; ++i) std::printf(" %s", kWindowApps[i]);
    std::printf(" (%d runs each):\n", runs);
  }
  print_series("wendro-host", ours, "first painted frame (median of windows)");
  print_series("bare_pages, one process per window", bare, "all loaded (from spawn)");
  const double b = wendro::bench::median(bare.mib);
  if (b > 0)
    std::printf("  ratio wendro-host / bare: %.2fx\n", wendro::bench::median(ours.mib) / b);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::set<std::string> skip;
  std::vector<std::string> other_shells;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--also-shell" && i + 1 < argc) {
      other_shells.push_back(argv[++i]);
    } else if (arg == "--wait" && i + 1 < argc) {
      wait_seconds = std::max(0, std::atoi(argv[++i]));
    } else if (arg == "--skip" && i + 1 < argc) {
      std::istringstream in(argv[++i]);
      for (std::string item; std::getline(in, item, ',');) skip.insert(item);
    } else {
      std::fprintf(stderr,
                   "usage: memory_bench [--runs N] [--wait SECONDS] [--also-shell PROGRAM]...\n"
                   "       [--skip shell,window,windows,bare]\n");
      return 2;
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  wendro::testing::TempDir dir;
  auto sway = wendro::testing::HeadlessSway::start(dir.path(), "# no bar, no background\n");
  if (!sway) {
    std::fprintf(stderr, "memory_bench: %s\n", sway.error().to_string().c_str());
    return 1;
  }
  // The real idle daemon is not under test here; a stand-in that exits at once.
  fs::create_directories(dir / "bin");
  if (auto written =
          wendro::base::write_file_atomic(dir / "bin/swayidle", "#!/bin/sh\nexit 0\n", 0755);
      !written) {
    std::fprintf(stderr, "memory_bench: %s\n", written.error().to_string().c_str());
    return 1;
  }
  const char* path = std::getenv("PATH");
  wendro::bench::StandInDaemon daemon(dir / "daemon.sock");
  const Env env{fs::canonical("/proc/self/exe").parent_path(), WENDRO_SOURCE_DIR, sway->display(),
                dir, (dir / "bin") + ":" + (path ? path : "/usr/bin:/bin")};
  with_bare = !skip.count("bare");
  std::vector<std::string> shells = {(env.bin / "wendro-shell").string()};
  shells.insert(shells.end(), other_shells.begin(), other_shells.end());
  if (!skip.count("shell")) bench_shell(env, daemon, runs, shells);
  if (!skip.count("window")) bench_windows(env, runs, 1);
  if (!skip.count("windows")) bench_windows(env, runs, std::size(kWindowApps));
  return 0;
}
