#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "proto/content_security_policy.hpp"

namespace wendro::host::app {

/// The bound of one range slice of a package file and of one document chunk.
inline constexpr std::uint64_t kMaxSchemeChunk = 8 * 1024 * 1024;

/// What the handler of the `wendro` scheme needs, fixed for the life of the web view.
struct SchemeContext {
  std::filesystem::path package_dir;  ///< canonical
  std::filesystem::path sdk_dir;
  std::optional<std::string> host_token;
};

/// One request as the handler sees it: the full URI and the raw `range` header, if any.
struct SchemeRequest {
  std::string uri;
  std::optional<std::string> range;
};

struct SchemeResponse {
  int status = 200;
  proto::HeaderList headers;
  std::string body;
  std::string content_type() const;
};

/// One `documents.read` call on the app's own session: (token, params) → result.
using DocumentReader =
    std::function<base::Result<nlohmann::json>(const std::string& token, const nlohmann::json&)>;

/// Every response of the scheme: the fixed headers, then `extra`.
SchemeResponse scheme_response(int status, std::string_view content_type, std::string body,
                               proto::HeaderList extra = {});

/// Answers one `wendro:` request: hosts `app` and `sdk` from their folders, `documents`
/// through the daemon. Never fails: every problem is a 404 or 500 response.
SchemeResponse serve_app_file(const SchemeRequest& request, const SchemeContext& context,
                              const DocumentReader& read_document);

/// A byte range of a file of `size` bytes: [start, end], both inclusive, end already lowered
/// to at most start + kMaxSchemeChunk. None when the header does not count.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};
std::optional<ByteRange> package_range(std::string_view header, std::uint64_t size);

/// The chunk of a document to ask the daemon for.
struct DocumentChunk {
  std::uint64_t offset = 0;
  std::uint64_t length = kMaxSchemeChunk;
  bool is_range = false;
};
DocumentChunk document_chunk(std::optional<std::string_view> header);

}  // namespace wendro::host::app
