#pragma once

#include <glib-object.h>

#include <memory>

namespace wendro::host {

/// Owns one reference to a GObject.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

/// Hands a copy of `value` to a GLib callback as its user data; `destroy_boxed<T>` frees it.
template <class T>
gpointer box(T value) {
  return new T(std::move(value));
}
template <class T>
void destroy_boxed(gpointer data, GClosure* = nullptr) {
  delete static_cast<T*>(data);
}
template <class T>
void destroy_boxed_notify(gpointer data) {
  delete static_cast<T*>(data);
}

}  // namespace wendro::host
