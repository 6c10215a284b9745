#pragma once

#include <string>
#include <string_view>

#include "proto/jsonrpc.hpp"

namespace wendro::daemon::services {

/// An app's path inside one of its folders, normalized: outer "/" stripped, empty and "."
/// pieces dropped ("/a//./b/" is "a/b", "" or "." the folder itself); ".." or an absolute path
/// gives -32007.
proto::RpcExpected<std::string> normalize_rel_path(std::string_view path);

}  // namespace wendro::daemon::services
