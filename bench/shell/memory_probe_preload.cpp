// Preloaded into wendro-shell by shell_bench, for the memory figures only:
//   - on SIGUSR2 it logs the process's malloc heap, "shell_bench_heap: in use N, arena M" (bytes),
//     so that memory the program still holds can be told from freed memory malloc keeps (not
//     SIGUSR1: the engine's threads take that one for themselves);
//   - with SHELL_BENCH_MEMORY_LIMIT_MB set, the shell's web context comes up under pretended
//     memory pressure (see memory_pressure.hpp);
//   - with SHELL_BENCH_FIXED_PUSH set, the shell's pushes ("window.shell &&
//     window.shell.receive(JSON);") go to the page through one fixed function body with the JSON
//     text as its argument, to see how the web processes fare when the script text of a push
//     never changes, as the shell would do it: the result is finished and dropped here (the
//     shell's own completion callback, which only reports failures, is not called).

#include <dlfcn.h>
#include <glib-unix.h>
#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bench/shell/fixed_push.hpp"
#include "bench/shell/memory_pressure.hpp"

extern "C" WebKitWebContext* webkit_web_context_new() {
  if (WebKitWebContext* context = wendro::bench::pressured_web_context()) {
    std::fprintf(stderr, "shell_bench_pressure: web context under a %s MiB limit\n",
                 std::getenv(wendro::bench::kMemoryLimitVariable));
    return context;
  }
  using New = WebKitWebContext* (*)();
  static const auto real = reinterpret_cast<New>(dlsym(RTLD_NEXT, "webkit_web_context_new"));
  return real();
}

namespace {

bool fixed_push = false;

gboolean report_heap(gpointer) {
  const struct mallinfo2 info = mallinfo2();
  std::fprintf(stderr, "shell_bench_heap: in use %zu, arena %zu\n", info.uordblks + info.hblkhd,
               info.arena + info.hblkhd);
  return G_SOURCE_CONTINUE;
}

__attribute__((constructor)) void install() {
  // Only the program itself: the engine's helper processes need not load this.
  unsetenv("LD_PRELOAD");
  fixed_push = std::getenv("SHELL_BENCH_FIXED_PUSH") != nullptr;
  g_unix_signal_add(SIGUSR2, report_heap, nullptr);
}

}  // namespace

extern "C" void webkit_web_view_evaluate_javascript(WebKitWebView* view, const char* script,
                                                    gssize length, const char* world,
                                                    const char* source_uri,
                                                    GCancellable* cancellable,
                                                    GAsyncReadyCallback callback,
                                                    gpointer user_data) {
  using Evaluate = void (*)(WebKitWebView*, const char*, gssize, const char*, const char*,
                            GCancellable*, GAsyncReadyCallback, gpointer);
  static const auto real =
      reinterpret_cast<Evaluate>(dlsym(RTLD_NEXT, "webkit_web_view_evaluate_javascript"));
  const std::string_view text(script, length < 0 ? std::strlen(script) : std::size_t(length));
  constexpr std::string_view kHead = "window.shell && window.shell.receive(";
  constexpr std::string_view kTail = ");";
  if (!fixed_push || text.size() < kHead.size() + kTail.size() ||
      text.substr(0, kHead.size()) != kHead || text.substr(text.size() - kTail.size()) != kTail) {
    real(view, script, length, world, source_uri, cancellable, callback, user_data);
    return;
  }
  const std::string json(text.substr(kHead.size(), text.size() - kHead.size() - kTail.size()));
  wendro::bench::push_through_fixed_function(view, json.c_str(), world, source_uri, cancellable);
}
