/*
 * Turns a path string sent by an app into a clean relative form, or passes on the refusal of the
 * package path check as kNotPermitted.
 */
#include "daemon/services/rel_path.hpp"

#include "proto/manifest.hpp"

namespace wendro::daemon::services {

proto::RpcExpected<std::string> normalize_rel_path(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  if (path.empty() || path == ".") return std::string();
  auto checked = proto::check_package_path(path);
  if (!checked) return proto::rpc_error(proto::kNotPermitted, checked.error().message());
  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    if (!piece.empty() && piece != ".") {
      if (!out.empty()) out += '/';
      out += piece;
    }
    // After the last piece this is size + 1, which ends the loop.
    start = end + 1;
  }
  return out;
}

}  // namespace wendro::daemon::services
