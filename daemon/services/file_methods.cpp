/*
 * Turns the files.* and documents.* method names into calls of the fs_* functions, taking the
 * parameters out of the JSON and returning the first error met as the reply. files_method works in
 * whatever folder it is handed and makes no access check of its own. documents_method works in
 * state.documents_path and first asks document_access: for the right to browse the whole folder,
 * or for the one document named.
 */
#include "daemon/services/file_methods.hpp"

#include "daemon/services/document_access.hpp"
#include "daemon/services/fs_ops.hpp"
#include "daemon/services/sdk_dispatch.hpp"

namespace wendro::daemon::services {
namespace {

using nlohmann::json;
using proto::rpc_error;

}  // namespace

proto::RpcResult files_method(const std::string& files_dir, const std::string& method,
                              const json& params) {
  if (method == "files.list") return fs_list(files_dir, optional_string(params, "path", ""));
  if (method == "files.read") {
    auto path = string_param(params, "path");
    if (!path) return std::move(path).error();
    return fs_read(files_dir, path.value(), optional_string(params, "encoding", "utf8"));
  }
  if (method == "files.write") {
    auto path = string_param(params, "path");
    if (!path) return std::move(path).error();
    auto data = string_param(params, "data");
    if (!data) return std::move(data).error();
    return fs_write(files_dir, path.value(), data.value(),
                    optional_string(params, "encoding", "utf8"));
  }
  if (method == "files.delete") {
    auto path = string_param(params, "path");
    if (!path) return std::move(path).error();
    return fs_delete(files_dir, path.value());
  }
  return rpc_error(proto::kMethodNotFound, "no method " + method);
}

proto::RpcResult documents_method(const core::State& state, const core::AppSession& session,
                                  const std::string& method, const json& params) {
  const std::string& documents = state.documents_path;
  // These four act on the folder as a whole, so they need the browsing right. It is asked for
  // before the parameters are looked at: a session without it gets that refusal even when `path`
  // is missing.
  if (method == "documents.list" || method == "documents.mkdir" ||
      method == "documents.rename" || method == "documents.delete") {
    auto allowed = may_browse_documents(session);
    if (!allowed) return std::move(allowed).error();
    if (method == "documents.list") return fs_list(documents, optional_string(params, "path", ""));
    if (method == "documents.rename") {
      auto from = string_param(params, "from");
      if (!from) return std::move(from).error();
      auto to = string_param(params, "to");
      if (!to) return std::move(to).error();
      return fs_rename(documents, from.value(), to.value());
    }
    auto path = string_param(params, "path");
    if (!path) return std::move(path).error();
    if (method == "documents.mkdir") return fs_mkdir(documents, path.value());
    // The outer condition leaves only documents.delete here; a name added there without a branch
    // of its own would delete.
    return fs_delete(documents, path.value());
  }
  if (method == "documents.stat" || method == "documents.read" || method == "documents.write" ||
      method == "documents.resolve") {
    auto path = string_param(params, "path");
    if (!path) return std::move(path).error();
    auto checked = check_document_access(state, session, path.value());
    if (!checked) return std::move(checked).error();
    // From here on the path that passed the check is used, not the raw parameter, so the check and
    // the operation speak of the same name.
    const std::string& normalized = checked.value();
    if (method == "documents.stat") return fs_stat(documents, normalized);
    if (method == "documents.resolve") return fs_resolve(documents, normalized);
    if (method == "documents.read") {
      auto offset = optional_count(params, "offset");
      auto length = optional_count(params, "length");
      std::string encoding = optional_string(params, "encoding", "utf8");
      // Giving either number selects the ranged read, whose data is base64 whatever `encoding`
      // says; an offset of 0 counts as given.
      if (offset || length) return fs_read_range(documents, normalized, offset.value_or(0), length);
      return fs_read(documents, normalized, encoding);
    }
    auto data = string_param(params, "data");
    if (!data) return std::move(data).error();
    return fs_write(documents, normalized, data.value(),
                    optional_string(params, "encoding", "utf8"));
  }
  return rpc_error(proto::kMethodNotFound, "no method " + method);
}

}  // namespace wendro::daemon::services
