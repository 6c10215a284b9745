#include "paint_probe.hpp"

#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace bench::host {

namespace {

// Memory is read this long after the first frame, once the web process has settled.
constexpr unsigned kSettleMs = 500;

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// /proc's stat files are one line.
std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The process's start from /proc (clock ticks since boot), on the monotonic clock. Coarse
// (10 ms), so the driver passes the exec time instead.
long long process_start_ns() {
  std::string text = first_line("/proc/self/stat");
  auto close = text.rfind(')');
  if (close == std::string::npos) return monotonic_ns();
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // Field 22 is the start time; fields after the name start at 3.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  long long boot_ns = static_cast<long long>(boot.tv_sec) * 1000000000LL + boot.tv_nsec;
  long long start_ns = std::atoll(field.c_str()) * (1000000000LL / sysconf(_SC_CLK_TCK));
  return monotonic_ns() - (boot_ns - start_ns);
}

struct Probe {
  long long t0_ns = 0;
  std::string out;
  bool quit = false;
  double committed_ms = -1, finished_ms = -1, painted_ms = -1;
  bool drawn_after_finish = false;
  bool memory_written = false;
  WebKitWebView* view = nullptr;
};

Probe& probe() {
  static Probe instance;
  return instance;
}

double since_start_ms() { return double(monotonic_ns() - probe().t0_ns) / 1e6; }

void emit(const std::string& lines) {
  std::fprintf(stderr, "%s", lines.c_str());
  if (probe().out.empty()) return;
  std::ofstream file(probe().out, std::ios::app);
  file << lines;
}

long status_kb(const std::string& pid, const char* key) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  std::string wanted = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(wanted, 0) == 0) return std::atol(line.c_str() + wanted.size());
  }
  return 0;
}

long parent_of(const std::string& pid) {
  std::string text = first_line("/proc/" + pid + "/stat");
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string state;
  long ppid = 0;
  fields >> state >> ppid;
  return ppid;
}

// The process's own peak, and the resident memory of it with every descendant (the web and
// network processes, and the sandbox processes between them).
void write_memory() {
  Probe& p = probe();
  if (p.memory_written) return;
  p.memory_written = true;
  std::map<long, std::vector<long>> children;
  if (GDir* dir = g_dir_open("/proc", 0, nullptr)) {
    while (const char* name = g_dir_read_name(dir)) {
      if (name[0] < '0' || name[0] > '9') continue;
      children[parent_of(name)].push_back(std::atol(name));
    }
    g_dir_close(dir);
  }
  long tree_rss = 0, tree_hwm = 0, procs = 0;
  std::vector<long> todo{static_cast<long>(getpid())};
  while (!todo.empty()) {
    long pid = todo.back();
    todo.pop_back();
    std::string name = std::to_string(pid);
    tree_rss += status_kb(name, "VmRSS");
    tree_hwm += status_kb(name, "VmHWM");
    ++procs;
    for (long child : children[pid]) todo.push_back(child);
  }
  std::ostringstream lines;
  lines << "ui_hwm_kb=" << status_kb("self", "VmHWM") << "\n"
        << "ui_rss_kb=" << status_kb("self", "VmRSS") << "\n"
        << "tree_rss_kb=" << tree_rss << "\n"
        << "tree_hwm_kb=" << tree_hwm << "\n"
        << "tree_procs=" << procs << "\n";
  emit(lines.str());
}

gboolean after_settle(gpointer) {
  write_memory();
  if (probe().quit && gtk_main_level() > 0) gtk_main_quit();
  return G_SOURCE_REMOVE;
}

gboolean on_view_draw(GtkWidget*, cairo_t*, gpointer) {
  if (probe().finished_ms >= 0) probe().drawn_after_finish = true;
  return FALSE;
}

// The frame the web view was drawn into after its page finished has now gone to the
// compositor: that is the first painted frame of the loaded page.
void on_after_paint(GdkFrameClock* clock, gpointer data) {
  Probe& p = probe();
  if (!p.drawn_after_finish || p.painted_ms >= 0) return;
  p.painted_ms = since_start_ms();
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_after_paint), data);
  std::ostringstream lines;
  lines << "committed_ms=" << p.committed_ms << "\n"
        << "finished_ms=" << p.finished_ms << "\n"
        << "painted_ms=" << p.painted_ms << "\n";
  emit(lines.str());
  g_timeout_add(kSettleMs, after_settle, nullptr);
}

void watch_frames(WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  g_signal_connect(widget, "draw", G_CALLBACK(on_view_draw), nullptr);
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  if (!clock) return;
  g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), nullptr);
  // A page painted before it finished may not redraw by itself: ask for one more frame.
  gtk_widget_queue_draw(widget);
}

gboolean on_load_changed(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 2) return TRUE;
  auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
  auto event = static_cast<WebKitLoadEvent>(g_value_get_enum(&values[1]));
  Probe& p = probe();
  // Only the first web view's first page is timed.
  if (p.view && p.view != view) return TRUE;
  p.view = view;
  if (event == WEBKIT_LOAD_COMMITTED && p.committed_ms < 0) p.committed_ms = since_start_ms();
  if (event == WEBKIT_LOAD_FINISHED && p.finished_ms < 0) {
    p.finished_ms = since_start_ms();
    watch_frames(view);
  }
  return TRUE;
}

void write_memory_at_exit() { write_memory(); }

}  // namespace

void install_paint_probe() {
  Probe& p = probe();
  const char* t0 = std::getenv("WENDRO_BENCH_T0");
  p.t0_ns = t0 && *t0 ? std::atoll(t0) : process_start_ns();
  if (const char* out = std::getenv("WENDRO_BENCH_OUT")) p.out = out;
  p.quit = std::getenv("WENDRO_BENCH_QUIT") != nullptr;
  // The web processes inherit the environment and would load the module too.
  g_unsetenv("GTK_MODULES");
  // A signal is known once its class exists; the program has made no web view yet.
  gpointer view_class = g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
  guint signal = g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW);
  g_signal_add_emission_hook(signal, 0, on_load_changed, nullptr, nullptr);
  g_type_class_unref(view_class);
  // A run that ends by itself (test mode) before the settle time still reports its peak.
  std::atexit(write_memory_at_exit);
}

}  // namespace bench::host
