/*
 * Answers one request address with a file from the given root or with a 404. The address is split
 * into host and path, the path is resolved inside the root, and the file is read whole into the
 * body. A failure at any of these steps ends in the same logged "not found" answer, and both kinds
 * of answer carry the shared scheme headers.
 */
#include "shell/shell_scheme.hpp"

#include "base/file_io.hpp"
#include "base/log.hpp"
#include "proto/content_type.hpp"
#include "proto/package_resolver.hpp"

namespace wendro::shell {
namespace {

constexpr std::string_view kPrefix = "wendro://";

// The host and path of a `wendro:` address; none when it has no "//" authority.
bool split_uri(std::string_view uri, std::string_view& host, std::string_view& path) {
  if (uri.substr(0, kPrefix.size()) != kPrefix) return false;
  std::string_view rest = uri.substr(kPrefix.size());
  const std::size_t end = rest.find_first_of("/?#");
  host = rest.substr(0, end);
  path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (!path.empty() && path.front() != '/') path = {};
  return true;
}

SchemeResponse not_found(std::string_view uri) {
  base::log_line("404 " + std::string(uri));
  SchemeResponse response;
  response.status = 404;
  response.content_type = "text/plain";
  response.body = "not found";
  response.headers = proto::scheme_headers(response.content_type);
  return response;
}

}  // namespace

SchemeResponse serve_shell_file(std::string_view uri, const std::string& root) {
  std::string_view host, path;
  if (!split_uri(uri, host, path) || host != "shell") return not_found(uri);
  if (path.empty()) path = "/";
  auto file = proto::resolve_package_file(root, path);
  if (!file) return not_found(uri);
  auto body = base::read_file(file->string());
  if (!body) return not_found(uri);
  SchemeResponse response;
  response.content_type = proto::content_type_for_path(file->string());
  response.body = std::move(body).value();
  response.headers = proto::scheme_headers(response.content_type);
  return response;
}

}  // namespace wendro::shell
