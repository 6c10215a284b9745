/*
 * Lets an app open a document with another app, or list the apps that could. intents_method picks
 * the call by name; both calls check the session's access to the path first and go on with the
 * normalized path that the check returns. Opening then either starts the installer for a package
 * or chooses a handler, records the document for that app and launches it with an intent.
 */
#include "daemon/services/intent_methods.hpp"

#include <sys/stat.h>

#include "daemon/core/event_records.hpp"
#include "daemon/registry/app_windows.hpp"
#include "daemon/registry/system_windows.hpp"
#include "daemon/services/document_access.hpp"
#include "daemon/services/root_dir.hpp"
#include "daemon/services/sdk_dispatch.hpp"
#include "proto/results.hpp"

namespace wendro::daemon::services {
namespace {

using nlohmann::json;
using proto::rpc_error;

// Compares the last four bytes without regard to ASCII case, so "/a/Tool.DEB" matches.
bool ends_with_deb(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return tail == ".deb";
}

proto::RpcResult open_intent(const core::StatePtr& state, const core::AppSession& session,
                             const json& params) {
  auto path = string_param(params, "path");
  if (!path) return std::move(path).error();
  auto checked = check_document_access(*state, session, path.value());
  if (!checked) return std::move(checked).error();
  const std::string normalized = checked.value();

  auto root = RootDir::open(state->documents_path);
  if (!root) return std::move(root).error();
  auto resolved = root.value().resolve(normalized, true);
  if (!resolved) return std::move(resolved).error();
  struct stat st;
  // stat follows links, so a link to a folder is refused too. A failed stat does not stop the
  // request here.
  if (::stat(resolved.value().abs.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return rpc_error(proto::kInvalidParams, "can't open a folder with an app");
  }
  // Packages leave before handlers are looked up, so an "app" parameter has no effect on them and
  // the reply holds the installer's pid.
  if (ends_with_deb(normalized)) {
    auto pid = registry::install_deb_request(state, resolved.value().abs);
    if (!pid) return std::move(pid).error();
    return json{{"installer", pid.value()}};
  }

  std::vector<DocumentHandler> handlers = document_handlers(*state, normalized);
  // Points into `handlers`, which must stay alive and unchanged until the launch is done.
  const DocumentHandler* chosen = nullptr;
  // An "app" that is not a string counts as absent, and the first handler is taken. A string that
  // matches no handler is an error, with no fallback to another app.
  if (params.is_object() && params.contains("app") && params["app"].is_string()) {
    std::string wanted = params["app"].get<std::string>();
    for (const DocumentHandler& handler : handlers) {
      if (handler.id == wanted) chosen = &handler;
      if (chosen) break;
    }
    if (!chosen) return rpc_error(proto::kNoSuchApp, wanted + " can't open " + normalized);
  } else {
    if (handlers.empty()) return rpc_error(proto::kNoSuchApp, "no app can open " + normalized);
    chosen = &handlers.front();
  }
  // Recorded before the launch, so the entry exists when the app starts. The temporary from
  // lock_state ends with this statement and does not span launch_app.
  core::lock_state(*state)->opened_documents[chosen->id].insert(normalized);
  core::Intent intent{"open", normalized, chosen->mime, session.app_id};
  auto launched = registry::launch_app(state, chosen->id, intent);
  if (!launched) return std::move(launched).error();
  auto value = proto::to_value(launched.value());
  if (!value) return rpc_error(proto::kInternalError, value.error().to_string());
  return std::move(value).value();
}

}  // namespace

proto::RpcResult intents_method(const core::StatePtr& state, const core::AppSession& session,
                                const std::string& method, const json& params) {
  if (method == "intents.open") return open_intent(state, session, params);
  if (method == "intents.handlers") {
    auto path = string_param(params, "path");
    if (!path) return std::move(path).error();
    auto checked = check_document_access(*state, session, path.value());
    if (!checked) return std::move(checked).error();
    json out = json::array();
    // With no handlers the result is an empty array, whereas intents.open answers kNoSuchApp.
    for (const DocumentHandler& handler : document_handlers(*state, checked.value())) {
      out.push_back(core::intent_handler_to_value({handler.id, handler.name, handler.icon}));
    }
    return out;
  }
  return rpc_error(proto::kMethodNotFound, "no method " + method);
}

}  // namespace wendro::daemon::services
