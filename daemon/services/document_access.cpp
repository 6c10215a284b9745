/*
 * Decides whether an app session may use a path in Documents, and lists the apps that can open a
 * given document. A built-in app with the "documents" permission may use any path that normalizes;
 * other sessions need the path in opened_documents under their app id. Both the lookup and the
 * result use the normalized path, so callers should go on with the returned string.
 */
#include "daemon/services/document_access.hpp"

#include <algorithm>

#include "daemon/registry/app_discovery.hpp"
#include "daemon/services/rel_path.hpp"
#include "proto/content_type.hpp"
#include "proto/manifest.hpp"
#include "proto/manifest_helpers.hpp"
#include "proto/unicode.hpp"

namespace wendro::daemon::services {

namespace {

bool browses(const core::AppSession& session) {
  return !session.host.under_test() && session.builtin &&
         session.manifest.permissions.files == "documents";
}

}  // namespace

proto::RpcExpected<bool> may_browse_documents(const core::AppSession& session) {
  if (browses(session)) return true;
  return proto::rpc_error(proto::kNotPermitted,
                          "this app can't browse Documents; open files with it from Files instead");
}

proto::RpcExpected<std::string> check_document_access(const core::State& state,
                                                      const core::AppSession& session,
                                                      const std::string& path) {
  auto normalized = normalize_rel_path(path);
  if (!normalized) return std::move(normalized).error();
  if (browses(session)) return std::move(normalized).value();
  // Comes before the lookup, so documents opened for the same app id don't become available to a
  // version under test.
  if (session.host.under_test()) {
    return proto::rpc_error(proto::kNotPermitted,
                            "Documents are off-limits while testing a new version");
  }
  bool opened = false;
  {
    // The lock covers just the lookup; its answer is copied to a bool, and the reply is built
    // after release.
    auto inner = core::lock_state(state);
    auto it = inner->opened_documents.find(session.app_id);
    opened = it != inner->opened_documents.end() && it->second.contains(normalized.value());
  }
  if (opened) return std::move(normalized).value();
  return proto::rpc_error(proto::kNotPermitted,
                          "this app has no access to Documents/" + normalized.value());
}

std::vector<DocumentHandler> document_handlers(const core::State& state, const std::string& path) {
  std::string mime = proto::mime_essence(proto::content_type_for_path(path));
  // Only the last path component counts: "a.d/readme" has no extension, "a/b.tar.gz" has "gz", and
  // "x." has an empty one.
  std::string last = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  std::optional<std::string> extension;
  if (std::size_t dot = last.rfind('.'); dot != std::string::npos) {
    std::string ext = last.substr(dot + 1);
    // An extension that isn't valid UTF-8 is dropped, which leaves the MIME type to match on.
    if (proto::is_valid_utf8(ext)) extension = ext;
  }
  struct Kept {
    bool builtin;
    DocumentHandler handler;
  };
  std::vector<Kept> kept;
  for (const proto::AppInfo& app : registry::list_apps(state)) {
    auto manifest = proto::load_manifest(app.path);
    if (!manifest) continue;
    std::optional<std::string_view> ext_view;
    if (extension) ext_view = *extension;
    if (!proto::manifest_opens(*manifest, mime, ext_view)) continue;
    kept.push_back({app.builtin, {app.id, app.name, app.icon, mime}});
  }
  // Built-in apps come first, then names in byte order, so "Zed" sorts before "abc"; equal names
  // keep the order of list_apps.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    if (a.builtin != b.builtin) return a.builtin;
    return a.handler.name < b.handler.name;
  });
  std::vector<DocumentHandler> out;
  for (Kept& k : kept) out.push_back(std::move(k.handler));
  return out;
}

}  // namespace wendro::daemon::services
