#include "shell/main_loop.hpp"

namespace wendro::shell {
namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

gboolean run_tick(gpointer data) {
  return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

template <class F>
void delete_function(gpointer data) {
  delete static_cast<F*>(data);
}

}  // namespace

void invoke_on_main(std::function<void()> task) {
  // An idle source rather than g_main_context_invoke: from the main thread itself the task must
  // still wait for the loop, never run inside its caller.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, new std::function<void()>(std::move(task)),
                        delete_function<std::function<void()>>);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void add_timeout(unsigned delay_ms, std::function<bool()> tick) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, run_tick,
                     new std::function<bool()>(std::move(tick)),
                     delete_function<std::function<bool()>>);
}

}  // namespace wendro::shell
