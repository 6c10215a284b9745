// The real wendro-shell on the stock parts under headless sway, with a stand-in daemon that
// answers the start-up calls and keeps the event stream open. Run by hand as the test user:
//
//   scripts/as-test-user -- BUILD/bin/shell_bench [--runs N] [--idle SECONDS] [--pushes A,B,...]
//       [--skip start,idle,memory,fixed-push] [--pressure MIB]
//
// Prints:
//   start (medians of N starts): the spawn to the first painted panel (grim pictures of the
//     panel's strip, taken one after another until the page's own pixels show) and to "panel
//     ready", for the shell and for a bare WebKitGTK layer window on the same page; once with no
//     keyboard on the seat (the Shift check then waits its whole time for a focus that never
//     comes) and once with a virtual keyboard (`wtype` kept running), which gives the check its
//     focus at once.
//   idle: CPU of the shell, its web processes and the children it reaped over SECONDS, once with
//     the status tools this machine has and once with stand-ins that answer like a laptop's.
//   memory: PSS and private dirty memory of the shell's processes after start and after each
//     total of job events pushed down its event stream, and its own malloc heap; beside it two
//     bare windows given the panel's same pushes, one as the same evaluated script text as the
//     shell's, one through a fixed function body with the message as its argument.
//   fixed-push: the same for the shell alone with its pushes sent the second way (preloaded).
//   --pressure MIB adds a memory run with the web processes under a pretended memory limit.
//   --heaptrack FILE records the heap of the plain memory run's shell with heaptrack's recorder,
//     raw, to FILE; read it with
//     /usr/lib/heaptrack/libexec/heaptrack_interpret < FILE | zstd > FILE.zst
//     and heaptrack_print -f FILE.zst.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "bench/shell/screen_probe.hpp"
#include "bench/shell/stand_in_daemon.hpp"
#include "bench/shell/status_tools.hpp"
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

// The stock panel's height (its manifest asks for 40, inside the shell's 24..96).
constexpr int kPanelRows = 40;
// What memory_pressure.hpp reads in the shell (through the preload) and the bare window.
constexpr const char* kMemoryLimitVariable = "SHELL_BENCH_MEMORY_LIMIT_MB";
// The launcher button alone has some 900 pixels of its colour; fewer is a frame mid-paint.
constexpr int kPaintedPixels = 200;

double ms_since(Clock::time_point start, Clock::time_point end = Clock::now()) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

struct Options {
  int runs = 5;
  int idle_seconds = 60;
  std::vector<int> pushes = {1000, 2000, 5000, 10000};
  std::set<std::string> skip;
  int pressure_mib = 0;   // a third memory run under a pretended limit, when above 0
  std::string heaptrack;  // where the plain memory run's shell records its heap, when set
};

struct Session {
  fs::path bin;
  std::string source;
  std::string display;
  wendro::testing::TempDir& dir;
  std::string path;  // PATH for the shell: the swayidle stand-in first
  const wendro::bench::ScreenProbe& probe;
};

ChildSpec shell_spec(const Session& s, std::vector<std::string> extra_env = {},
                     const std::string& path = {}) {
  ChildSpec spec;
  spec.argv = {(s.bin / "wendro-shell").string()};
  spec.env_overrides = {"WAYLAND_DISPLAY=" + s.display,
                        "GDK_BACKEND=wayland",
                        "WENDRO_APPS_PATH=" + s.source + "/apps",
                        "WENDRO_SHELL_UI=" + s.source + "/shell/ui",
                        "WENDRO_SOCKET=" + (s.dir / "daemon.sock"),
                        "PATH=" + (path.empty() ? s.path : path)};
  spec.env_overrides.insert(spec.env_overrides.end(), extra_env.begin(), extra_env.end());
  spec.err = Stdio::kPipe;
  return spec;
}

ChildSpec bare_spec(const Session& s, std::vector<std::string> extra_env = {}) {
  ChildSpec spec;
  spec.argv = {(s.bin / "bare_layer_window").string(),
               s.source + "/apps/shell-panel/src/index.html", std::to_string(kPanelRows)};
  spec.env_overrides = {"WAYLAND_DISPLAY=" + s.display, "GDK_BACKEND=wayland"};
  spec.env_overrides.insert(spec.env_overrides.end(), extra_env.begin(), extra_env.end());
  spec.in = Stdio::kPipe;
  spec.out = Stdio::kPipe;
  spec.err = Stdio::kNull;
  return spec;
}

using Running = wendro::bench::RunningProgram;

std::optional<Running> start(const ChildSpec& spec) {
  return wendro::bench::start_program(spec, "shell_bench");
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Waits until no page pixels are left on the panel's strip (the last window is gone).
void wait_screen_clear(const Session& s) {
  for (const auto end = Clock::now() + 10s; Clock::now() < end;) {
    auto pixels = s.probe.page_pixels(kPanelRows);
    if (pixels && *pixels < kPaintedPixels) return;
    std::this_thread::sleep_for(50ms);
  }
}

struct StartFigures {
  std::optional<double> painted_ms;
  std::optional<double> ready_ms;
  std::vector<double> picture_ms;  // how long each grim picture took
  bool focus_missed = false;       // the shell's Shift check saw no keyboard focus
};

// One start to its first painted panel and its ready line, then a clean stop.
StartFigures time_start(const Session& s, const ChildSpec& spec, const std::string& ready_line) {
  StartFigures figures;
  wait_screen_clear(s);
  const auto t0 = Clock::now();
  auto running = start(spec);
  if (!running) return figures;
  std::atomic<bool> give_up{false};
  std::thread pictures([&] {
    while (!give_up && Clock::now() - t0 < 30s) {
      const auto before = Clock::now();
      auto pixels = s.probe.page_pixels(kPanelRows);
      const auto after = Clock::now();
      figures.picture_ms.push_back(ms_since(before, after));
      // The picture was taken somewhere inside the run of grim; its end is the bound.
      if (pixels && *pixels >= kPaintedPixels) {
        figures.painted_ms = ms_since(t0, after);
        return;
      }
    }
  });
  if (auto at = running->output->wait_for(ready_line, t0 + 30s))
    figures.ready_ms = ms_since(t0, *at);
  if (!figures.ready_ms) give_up = true;
  pictures.join();
  figures.focus_missed = running->output->contains("safe-mode check: no keyboard focus");
  running->stop();
  return figures;
}

void print_values(const char* what, const std::vector<double>& values) {
  std::printf("    %-26s median %6.0f ms; all:", what, wendro::bench::median(values));
  for (double v : values) std::printf(" %.0f", v);
  std::printf("\n");
}

void bench_start(const Session& s, wendro::bench::StandInDaemon& daemon, const Options& options,
                 bool keyboard) {
  std::optional<Child> wtype;
  if (keyboard) {
    // A virtual keyboard on the seat for as long as the runs last; it types nothing.
    ChildSpec spec;
    spec.argv = {"wtype", "-s", "3600000"};
    spec.env_overrides = {"WAYLAND_DISPLAY=" + s.display};
    auto started = Child::spawn(spec);
    if (!started) {
      std::fprintf(stderr, "shell_bench: %s\n", started.error().to_string().c_str());
      return;
    }
    wtype.emplace(std::move(started).value());
    std::this_thread::sleep_for(500ms);
  }
  std::vector<double> bare_painted, bare_ready, shell_painted, shell_ready, pictures;
  int missed = 0;
  for (int r = 0; r < options.runs; ++r) {
    // Turn about, so that a busy spell of the machine weighs on both alike.
    StartFigures bare = time_start(s, bare_spec(s), "ready");
    StartFigures shell = time_start(s, shell_spec(s), "wendro-shell: panel ready");
    daemon.drop_streams();
    if (bare.painted_ms) bare_painted.push_back(*bare.painted_ms);
    if (bare.ready_ms) bare_ready.push_back(*bare.ready_ms);
    if (shell.painted_ms) shell_painted.push_back(*shell.painted_ms);
    if (shell.ready_ms) shell_ready.push_back(*shell.ready_ms);
    if (shell.focus_missed) ++missed;
    pictures.insert(pictures.end(), bare.picture_ms.begin(), bare.picture_ms.end());
    pictures.insert(pictures.end(), shell.picture_ms.begin(), shell.picture_ms.end());
  }
  std::printf("start, %s (%d runs each, one grim picture every %.0f ms, median):\n",
              keyboard ? "a virtual keyboard on the seat" : "no keyboard on the seat", options.runs,
              wendro::bench::median(pictures));
  std::printf("  bare layer window:\n");
  print_values("to first painted panel", bare_painted);
  print_values("to its page's ready", bare_ready);
  std::printf("  wendro-shell (Shift check without focus in %d of %zu):\n", missed,
              shell_ready.size());
  print_values("to first painted panel", shell_painted);
  print_values("to \"panel ready\"", shell_ready);
  const double bp = wendro::bench::median(bare_painted), br = wendro::bench::median(bare_ready);
  if (bp > 0 && br > 0) {
    std::printf("  ratio shell / bare: first painted panel %.2fx, ready %.2fx\n",
                wendro::bench::median(shell_painted) / bp, wendro::bench::median(shell_ready) / br);
  }
  std::fflush(stdout);
  if (wtype) {
    wtype->kill(SIGTERM);
    (void)wtype->wait();
  }
}

bool wait_parts_ready(Running& shell) {
  const auto end = Clock::now() + 30s;
  for (const char* line : {"wendro-shell: panel ready", "wendro-shell: launcher ready",
                           "wendro-shell: desktop ready"}) {
    if (!shell.output->wait_for(line, end)) {
      std::fprintf(stderr, "shell_bench: the shell did not get ready; its log:\n%s",
                   shell.output->text().c_str());
      return false;
    }
  }
  return true;
}

void bench_idle(const Session& s, wendro::bench::StandInDaemon& daemon, const Options& options,
                bool tools) {
  std::string path = s.path;
  if (tools) {
    fs::create_directories(s.dir / "tools");
    if (auto written = wendro::bench::write_status_tools(s.dir / "tools"); !written) {
      std::fprintf(stderr, "shell_bench: %s\n", written.error().to_string().c_str());
      return;
    }
    path = (s.dir / "tools") + ":" + path;
  }
  auto shell = start(shell_spec(s, {}, path));
  if (!shell || !wait_parts_ready(*shell)) return;
  // Start-up work (the first status poll, late paints) is not idle time.
  std::this_thread::sleep_for(5s);
  const pid_t root = shell->child.pid();
  std::map<pid_t, long long> before;
  std::map<pid_t, std::string> names;
  for (pid_t pid : wendro::bench::process_tree(root)) {
    before[pid] = wendro::bench::cpu_ticks(pid).own;
    names[pid] = wendro::bench::process_name(pid);
  }
  const long long reaped_before = wendro::bench::cpu_ticks(root).children;
  const auto calls_before = wendro::bench::status_tool_calls(s.dir / "tools");
  // Short-lived tool children are seen only by looking often.
  std::map<std::string, std::set<pid_t>> seen;
  const auto t0 = Clock::now();
  while (Clock::now() - t0 < std::chrono::seconds(options.idle_seconds)) {
    for (pid_t pid : wendro::bench::process_tree(root)) {
      if (!before.count(pid)) seen[wendro::bench::process_name(pid)].insert(pid);
    }
    std::this_thread::sleep_for(100ms);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
  auto percent = [&](long long ticks) { return 100.0 * double(ticks) / hz / wall; };
  long long total = 0;
  std::printf("idle CPU over %.1f s, %s (%% of one core; %.0f ticks a second):\n", wall,
              tools ? "stand-ins for the status tools on PATH"
                    : "the status tools as this machine has them",
              hz);
  for (pid_t pid : wendro::bench::process_tree(root)) {
    const long long now = wendro::bench::cpu_ticks(pid).own;
    if (now < 0) continue;
    const long long delta = now - (before.count(pid) ? before[pid] : 0);
    total += delta;
    std::printf("  %-8d %-20s %6.2f %%%s\n", pid, wendro::bench::process_name(pid).c_str(),
                percent(delta), before.count(pid) ? "" : " (started in the spell)");
  }
  const long long reaped = wendro::bench::cpu_ticks(root).children - reaped_before;
  total += reaped;
  std::printf("  %-29s %6.2f %%\n", "children reaped in the spell", percent(reaped));
  std::printf("  %-29s %6.2f %% (%lld ticks)\n", "total", percent(total), total);
  std::printf("  children seen (sampled every 100 ms):");
  if (seen.empty()) std::printf(" none");
  for (const auto& [name, pids] : seen) std::printf(" %s x%zu", name.c_str(), pids.size());
  std::printf("\n");
  if (tools) {
    std::printf("  status tool runs in the spell:");
    auto calls_before_copy = calls_before;
    for (const auto& [name, count] : wendro::bench::status_tool_calls(s.dir / "tools")) {
      std::printf(" %s x%d", name.c_str(), count - calls_before_copy[name]);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
  shell->stop();
  daemon.drop_streams();
}

// How the memory run treats the shell's web processes.
enum class MemoryRun {
  kPlain,      // as shipped; two bare windows beside it as the baseline
  kFixedPush,  // each push through one fixed function body (the preload), the shell alone
  kPressure,   // web processes under a pretended memory limit, with the bare windows
};

// The last heap figure in a program's output ("...: in use N" bytes), in MiB, or -1.
double heap_in_use_mib(const OutputReader& output, const std::string& key) {
  const std::string log = output.text();
  const auto at = log.rfind(key);
  if (at == std::string::npos) return -1;
  return double(std::atoll(log.c_str() + at + key.size())) / (1024.0 * 1024.0);
}

void bench_memory(const Session& s, wendro::bench::StandInDaemon& daemon, const Options& options,
                  MemoryRun run) {
  std::vector<std::string> env;
  if (run == MemoryRun::kPressure) {
    env.push_back(std::string(kMemoryLimitVariable) + "=" + std::to_string(options.pressure_mib));
  }
  std::vector<std::string> shell_env = env;
  shell_env.push_back("LD_PRELOAD=" + (s.bin / "libshell_bench_probe.so").string());
  if (run == MemoryRun::kFixedPush) shell_env.push_back("SHELL_BENCH_FIXED_PUSH=1");
  // heaptrack's recorder goes in front of our preload and writes its raw data straight to a
  // file (its own script would kill the compressor before the recording is written out).
  const bool heaptracked = run == MemoryRun::kPlain && !options.heaptrack.empty();
  if (heaptracked) {
    shell_env.back() = "LD_PRELOAD=/usr/lib/heaptrack/libheaptrack_preload.so:" +
                       (s.bin / "libshell_bench_probe.so").string();
    shell_env.push_back("DUMP_HEAPTRACK_OUTPUT=" + options.heaptrack);
  }
  ChildSpec spec = shell_spec(s, shell_env);
  auto shell = start(spec);
  if (!shell || !wait_parts_ready(*shell)) return;
  std::vector<Running> bares;
  if (run != MemoryRun::kFixedPush) {
    for (int i = 0; i < 2; ++i) {
      auto bare = start(bare_spec(s, env));
      if (!bare || !bare->output->wait_for("ready", Clock::now() + 30s)) {
        std::fprintf(stderr, "shell_bench: a bare window did not get ready\n");
        return;
      }
      bares.push_back(std::move(*bare));
    }
  }
  std::vector<pid_t> roots = {shell->child.pid()};
  for (const Running& bare : bares) roots.push_back(bare.child.pid());
  // PSS as asked for, and private dirty memory, which moves only with what a process itself
  // allocates (PSS also moves when another process maps or drops a shared page).
  const std::vector<std::string> fields = {"Pss", "Private_Dirty"};
  std::vector<std::map<std::string, std::vector<wendro::bench::MemorySnapshot>>> tables(
      roots.size());
  // The malloc heap in use of the shell and of each bare window's own process.
  std::vector<std::vector<std::pair<std::string, double>>> heap(roots.size());
  auto snapshot = [&](const std::string& label) {
    // Under pressure the engine collects once a second: give it a few rounds first.
    if (run == MemoryRun::kPressure) std::this_thread::sleep_for(5s);
    wendro::bench::settle(roots, 180s);
    for (std::size_t i = 0; i < roots.size(); ++i) {
      for (const std::string& field : fields) {
        tables[i][field].push_back(wendro::bench::memory_snapshot(label, roots[i], field));
      }
    }
    // heaptrack records the heap itself (and the shell does not outlive a SIGUSR2 under it).
    if (!heaptracked) ::kill(roots[0], SIGUSR2);
    for (Running& bare : bares) (void)write_all(bare.child.stdin_pipe().get(), "heap\n");
    std::this_thread::sleep_for(500ms);
    if (!heaptracked) {
      heap[0].emplace_back(label, heap_in_use_mib(*shell->output, "shell_bench_heap: in use "));
    }
    for (std::size_t i = 0; i < bares.size(); ++i) {
      heap[i + 1].emplace_back(label, heap_in_use_mib(*bares[i].output, "heap: in use "));
    }
  };
  std::this_thread::sleep_for(5s);
  snapshot("start");
  int sent = 0;
  for (int target : options.pushes) {
    if (target <= sent) continue;
    const int streams = daemon.send_job_events(sent, target - sent);
    if (streams != 1)
      std::fprintf(stderr, "shell_bench: %d event streams took the events\n", streams);
    if (!bares.empty()) {
      std::string eval_lines, call_lines;
      for (int n = sent; n < target; ++n) {
        const std::string pushes = wendro::bench::panel_pushes_for_job_event(n);
        eval_lines += pushes;
        std::istringstream lines(pushes);
        for (std::string line; std::getline(lines, line);) call_lines += "call " + line + "\n";
      }
      (void)write_all(bares[0].child.stdin_pipe().get(), eval_lines);
      (void)write_all(bares[1].child.stdin_pipe().get(), call_lines);
    }
    sent = target;
    std::this_thread::sleep_for(2s);
    snapshot(std::to_string(sent));
  }
  switch (run) {
    case MemoryRun::kPlain:
      std::printf(
          "memory after job events (each event is a \"job\" and a \"tasks\" push to the "
          "panel page; the shell also pushes \"jobs\" to the system page it opened):\n");
      break;
    case MemoryRun::kFixedPush:
      std::printf(
          "memory after job events, the shell's pushes through one fixed function body "
          "with the message text as its argument (preloaded):\n");
      break;
    case MemoryRun::kPressure:
      std::printf("memory after job events, the web processes under a pretended %d MiB limit:\n",
                  options.pressure_mib);
      if (!shell->output->contains("shell_bench_pressure: ")) {
        std::printf(" (the shell's web context was NOT put under pressure)\n");
      }
      break;
  }
  const char* titles[3] = {"wendro-shell and its processes",
                           "bare window, the panel's pushes as the same evaluated script text",
                           "bare window, the panel's pushes through one fixed function body"};
  for (std::size_t i = 0; i < roots.size(); ++i) {
    std::printf(" %s:\n", titles[i]);
    for (const std::string& field : fields) {
      wendro::bench::print_memory_table(tables[i][field], field);
    }
    // The program's own process (not its web processes), in the columns above.
    std::printf("  %-27s", "its malloc heap in use");
    for (const auto& [label, mib] : heap[i]) std::printf(" %12.1f", mib);
    std::printf("\n");
  }
  std::fflush(stdout);
  for (Running& bare : bares) bare.stop();
  shell->stop();
  daemon.drop_streams();
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  auto numbers = [](const std::string& text) {
    std::vector<int> out;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
      if (std::atoi(item.c_str()) > 0) out.push_back(std::atoi(item.c_str()));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--runs" && has_value) {
      options.runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--idle" && has_value) {
      options.idle_seconds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--pushes" && has_value) {
      options.pushes = numbers(argv[++i]);
    } else if (arg == "--heaptrack" && has_value) {
      options.heaptrack = argv[++i];
    } else if (arg == "--pressure" && has_value) {
      options.pressure_mib = std::max(0, std::atoi(argv[++i]));
    } else if (arg == "--skip" && has_value) {
      std::istringstream in(argv[++i]);
      for (std::string item; std::getline(in, item, ',');) options.skip.insert(item);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: shell_bench [--runs N] [--idle SECONDS] [--pushes A,B,...] "
                 "[--skip start,idle,memory,fixed-push] [--pressure MIB] [--heaptrack FILE]\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  wendro::testing::TempDir dir;
  auto sway = wendro::testing::HeadlessSway::start(dir.path(), "# no bar, no background\n");
  if (!sway) {
    std::fprintf(stderr, "shell_bench: %s\n", sway.error().to_string().c_str());
    return 1;
  }
  auto probe = wendro::bench::ScreenProbe::open(sway->display());
  if (!probe) {
    std::fprintf(stderr, "shell_bench: %s\n", probe.error().to_string().c_str());
    return 1;
  }
  // The real idle daemon is not under test here, and would outlive the shell holding its log
  // open; a stand-in that exits at once.
  fs::create_directories(dir / "bin");
  if (auto written =
          wendro::base::write_file_atomic(dir / "bin/swayidle", "#!/bin/sh\nexit 0\n", 0755);
      !written) {
    std::fprintf(stderr, "shell_bench: %s\n", written.error().to_string().c_str());
    return 1;
  }
  const char* path = std::getenv("PATH");
  wendro::bench::StandInDaemon daemon(dir / "daemon.sock");
  const Session session{fs::canonical("/proc/self/exe").parent_path(),
                        WENDRO_SOURCE_DIR,
                        sway->display(),
                        dir,
                        (dir / "bin") + ":" + (path ? path : "/usr/bin:/bin"),
                        *probe};
  std::printf("output %dx%d; the panel strip is the bottom %d rows\n", probe->width(),
              probe->height(), kPanelRows);
  if (!options->skip.count("start")) {
    bench_start(session, daemon, *options, false);
    bench_start(session, daemon, *options, true);
  }
  if (!options->skip.count("idle")) {
    bench_idle(session, daemon, *options, false);
    bench_idle(session, daemon, *options, true);
  }
  if (!options->skip.count("memory")) bench_memory(session, daemon, *options, MemoryRun::kPlain);
  if (!options->skip.count("fixed-push")) {
    bench_memory(session, daemon, *options, MemoryRun::kFixedPush);
  }
  if (options->pressure_mib > 0) bench_memory(session, daemon, *options, MemoryRun::kPressure);
  return 0;
}
