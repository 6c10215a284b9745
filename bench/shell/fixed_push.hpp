#pragma once

// A push given to the page through one fixed function body, the message text travelling as an
// argument, so that the script text of a push never changes (the variant the memory figures
// compare with the shell's own pushes). The result is finished and dropped.

#include <webkit2/webkit2.h>

namespace wendro::bench {

inline void push_through_fixed_function(WebKitWebView* view, const char* json_text,
                                        const char* world = nullptr,
                                        const char* source_uri = nullptr,
                                        GCancellable* cancellable = nullptr) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "text", "s", json_text);
  static const char kBody[] = "window.shell && window.shell.receive(JSON.parse(text));";
  webkit_web_view_call_async_javascript_function(
      view, kBody, -1, g_variant_dict_end(&arguments), world, source_uri, cancellable,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (error) g_error_free(error);
        if (value) g_object_unref(value);
      },
      nullptr);
}

}  // namespace wendro::bench
