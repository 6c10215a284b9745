/*
 * Answers requests for the app's own URI scheme. The URI's host picks the source: "app" and "sdk"
 * are read from two directories on disk, while "documents" goes through a reader callback together
 * with the host token. Both routes can serve part of a file, but they treat the range header
 * differently: for disk files an unusable range is ignored and the whole file is sent, while a
 * document request is turned into an offset and a length for the reader. Unknown hosts and failed
 * lookups get a 404, and disk read failures a 500.
 */
#include "host/app/scheme_server.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log.hpp"
#include "base/unique_fd.hpp"
#include "base/base64.hpp"
#include "proto/content_type.hpp"
#include "proto/package_resolver.hpp"

namespace wendro::host::app {

namespace {

constexpr std::string_view kScheme = "wendro://";

// The host stays unset when it is empty or the URI has no "://", so it matches none of the known
// hosts.
struct SplitUri {
  std::optional<std::string> host;
  std::string path;  ///< from the first "/" on, with query and fragment
};

SplitUri split_uri(std::string_view uri) {
  SplitUri out;
  auto sep = uri.find("://");
  if (sep == std::string_view::npos) return out;
  std::string_view rest = uri.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view host = rest.substr(0, end);
  if (!host.empty()) out.host = std::string(host);
  if (end != std::string_view::npos) out.path = std::string(rest.substr(end));
  return out;
}

// Only plain visible ASCII counts as a range header; anything else is as if it were absent.
bool plain_ascii(std::string_view value) {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

std::optional<std::uint64_t> unsigned_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // The largest 64-bit number has 20 digits, so longer text is refused early, even when it is only
  // padded with zeros.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next digit of
    // 5 still fits and a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

SchemeResponse not_found() { return scheme_response(404, "text/plain", "not found"); }
SchemeResponse read_error() { return scheme_response(500, "text/plain", "read error"); }

// A path that does not resolve is a 404, and a file that resolves but cannot be opened or read is
// a 500. The size is taken once from the open descriptor, and the range, the read length and the
// content-range header all rest on it.
SchemeResponse serve_package_file(const SchemeRequest& request, const std::filesystem::path& base,
                                  const std::string& path) {
  auto file = proto::resolve_package_file(base, path);
  if (!file) {
    base::log_line("404 " + request.uri);
    return not_found();
  }
  // The error number comes in as an argument, so it is captured before logging can change errno.
  auto fail = [&](int err) {
    base::log_line("reading " + file->string() + ": " + std::strerror(err));
    return read_error();
  };
  base::UniqueFd fd(::open(file->c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno);
  auto size = static_cast<std::uint64_t>(st.st_size);

  std::optional<ByteRange> range;
  if (request.range && plain_ascii(*request.range)) range = package_range(*request.range, size);
  std::uint64_t offset = range ? range->start : 0;
  // Both ends of a range are inclusive, hence the added one: bytes 100 to 199 are 100 bytes.
  std::uint64_t want = range ? range->end - range->start + 1 : size;

  std::string body;
  body.resize(want);
  std::uint64_t got = 0;
  // A read may return fewer bytes than asked, so the loop goes on from where the last one stopped.
  // An interrupted read is simply tried again.
  while (got < want) {
    ssize_t n = ::pread(fd.get(), body.data() + got, want - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) {
      // The file shrank under us: a range must be served whole, the plain file as it is now.
      if (range) return fail(EIO);
      body.resize(got);
      break;
    }
    got += static_cast<std::uint64_t>(n);
  }
  std::string type(proto::content_type_for_path(file->string()));
  if (range) {
    return scheme_response(
        206, type, std::move(body),
        {{"accept-ranges", "bytes"},
         {"content-range", "bytes " + std::to_string(range->start) + "-" +
                               std::to_string(range->end) + "/" + std::to_string(size)}});
  }
  return scheme_response(200, type, std::move(body), {{"accept-ranges", "bytes"}});
}

// A missing member, a text, a fraction or a negative number all read as 0, so a malformed reply
// cannot throw or turn into a huge size.
std::uint64_t unsigned_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return 0;
  if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return 0;
  return it->get<std::uint64_t>();
}

// Fetches one chunk through the reader and builds the response from its JSON reply. Without a host
// token the reader is not called, and the page sees the same 404 as for a missing document.
SchemeResponse serve_document(const SchemeRequest& request, const SchemeContext& context,
                              const std::string& raw_path, const DocumentReader& read_document) {
  std::string_view path_part = raw_path;
  // The query is cut off before decoding, so an escaped "%3F" stays part of the document's name.
  auto cut = path_part.find_first_of("?#");
  if (cut != std::string_view::npos) path_part = path_part.substr(0, cut);
  auto decoded = proto::percent_decode(path_part);
  if (!decoded || !context.host_token) return not_found();
  std::string_view doc = *decoded;
  while (!doc.empty() && doc.front() == '/') doc.remove_prefix(1);
  std::string document(doc);

  std::optional<std::string_view> header;
  if (request.range && plain_ascii(*request.range)) header = *request.range;
  DocumentChunk chunk = document_chunk(header);
  nlohmann::json params = {{"path", document},
                           {"encoding", "base64"},
                           {"offset", chunk.offset},
                           {"length", chunk.length}};
  auto result = read_document(*context.host_token, params);
  if (!result) {
    base::log_line("documents " + document + ": " + result.error().to_string());
    return not_found();
  }
  const nlohmann::json empty = nlohmann::json::object();
  // A reply that is not an object is read as an empty one, so the lookups below fall back to their
  // defaults.
  const nlohmann::json& reply = result->is_object() ? *result : empty;
  std::string body;
  if (auto it = reply.find("data"); it != reply.end() && it->is_string()) {
    auto data = base::base64_decode(it->get<std::string>());
    if (data) body = std::move(*data);
  }
  std::uint64_t size = unsigned_member(reply, "size");
  std::uint64_t offset = unsigned_member(reply, "offset");
  std::string mime = "application/octet-stream";
  if (auto it = reply.find("mime"); it != reply.end() && it->is_string()) {
    mime = it->get<std::string>();
  }
  // A partial answer is marked as such even when the page asked for no range. If 1000 bytes arrive
  // of a 5000-byte document, the header says "bytes 0-999/5000" and the page can tell that more is
  // left.
  if (chunk.is_range || body.size() != size) {
    // An empty body has no last byte; using the offset keeps 0 + 0 - 1 from wrapping to a huge
    // number.
    std::uint64_t last = body.empty() ? offset : offset + body.size() - 1;
    std::string range =
        "bytes " + std::to_string(offset) + "-" + std::to_string(last) + "/" + std::to_string(size);
    return scheme_response(206, mime, std::move(body),
                           {{"accept-ranges", "bytes"}, {"content-range", std::move(range)}});
  }
  (void)request;
  return scheme_response(200, mime, std::move(body), {{"accept-ranges", "bytes"}});
}

}  // namespace

// Returns the first match, or an empty string when the header is absent. The name is compared in
// lower case only.
std::string SchemeResponse::content_type() const {
  for (const auto& [name, value] : headers) {
    if (name == "content-type") return value;
  }
  return {};
}

// The extra headers follow the standard ones and do not replace them.
SchemeResponse scheme_response(int status, std::string_view content_type, std::string body,
                               proto::HeaderList extra) {
  SchemeResponse response;
  response.status = status;
  response.headers = proto::scheme_headers(content_type);
  for (auto& header : extra) response.headers.push_back(std::move(header));
  response.body = std::move(body);
  return response;
}

// Accepts one range that lies fully inside the file. For 1000 bytes, "bytes=500-" gives 500 to
// 999, while "bytes=-200" has no start and "bytes=0-1000" ends one past the last byte, so both
// give nothing. An empty file has no valid range.
std::optional<ByteRange> package_range(std::string_view header, std::uint64_t size) {
  if (header.size() < 6 || header.substr(0, 6) != "bytes=") return std::nullopt;
  std::string_view rest = header.substr(6);
  auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto start = unsigned_number(rest.substr(0, dash));
  if (!start) return std::nullopt;
  std::string_view end_text = rest.substr(dash + 1);
  std::uint64_t end;
  if (end_text.empty()) {
    end = size == 0 ? 0 : size - 1;
  } else {
    auto parsed = unsigned_number(end_text);
    if (!parsed) return std::nullopt;
    end = *parsed;
  }
  if (*start > end || end >= size) return std::nullopt;
  // A long range is shortened, not refused; the caller reports the shortened end in its header.
  if (end - *start > kMaxSchemeChunk) end = *start + kMaxSchemeChunk;
  return ByteRange{*start, end};
}

// More lenient than package_range, since the document's size is not known yet. "bytes=100-199"
// gives offset 100 and length 100; "bytes=300-" sets the offset and leaves the default length.
DocumentChunk document_chunk(std::optional<std::string_view> header) {
  DocumentChunk chunk;
  if (!header || header->size() < 6 || header->substr(0, 6) != "bytes=") return chunk;
  std::string_view rest = header->substr(6);
  auto dash = rest.find('-');
  if (dash == std::string_view::npos) return chunk;
  chunk.is_range = true;
  chunk.offset = unsigned_number(rest.substr(0, dash)).value_or(0);
  if (auto end = unsigned_number(rest.substr(dash + 1))) {
    // An end before the start asks for a single byte, because the subtraction would wrap below
    // zero.
    std::uint64_t length = *end < chunk.offset ? 1 : *end - chunk.offset + 1;
    chunk.length = std::min(length, kMaxSchemeChunk);
  }
  return chunk;
}

// The host is compared exactly, and an unset one equals none of the three names, so it falls
// through to the 404.
SchemeResponse serve_app_file(const SchemeRequest& request, const SchemeContext& context,
                              const DocumentReader& read_document) {
  SplitUri uri = split_uri(request.uri);
  if (uri.host == "app") return serve_package_file(request, context.package_dir, uri.path);
  if (uri.host == "sdk") return serve_package_file(request, context.sdk_dir, uri.path);
  if (uri.host == "documents") return serve_document(request, context, uri.path, read_document);
  base::log_line("404 " + request.uri);
  return not_found();
}

}  // namespace wendro::host::app
