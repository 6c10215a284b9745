#pragma once

// Who may reach which of the user's documents, and which apps open a document.

#include <optional>
#include <string>
#include <vector>

#include "daemon/core/app_session.hpp"
#include "daemon/core/state.hpp"
#include "proto/jsonrpc.hpp"

namespace wendro::daemon::services {

/// Browsing the whole Documents folder: an ordinary window of a built-in app whose session
/// manifest asks for `files` = "documents"; else -32007.
proto::RpcExpected<bool> may_browse_documents(const core::AppSession& session);

/// The normalized path when the session may reach that document: it browses Documents, or
/// the user opened exactly this document with the app; else -32007.
proto::RpcExpected<std::string> check_document_access(const core::State& state,
                                                      const core::AppSession& session,
                                                      const std::string& path);

/// One app that opens a document.
struct DocumentHandler {
  std::string id;
  std::string name;
  std::optional<std::string> icon;
  std::string mime;
};

/// The apps that open the document, built-in apps first, then by name.
std::vector<DocumentHandler> document_handlers(const core::State& state, const std::string& path);

}  // namespace wendro::daemon::services
