/*
 * Performs HTTP requests with libcurl and follows redirects itself, one transfer at a time.
 * `perform` checks the headers, then calls `run_hop` for each URL; curl's callbacks feed a `Hop`,
 * which collects the head, passes the body on and decides whether a redirect is followed. Handling
 * redirects here means that each target goes through the caller's policy and resolver. A callback
 * stops a transfer by making curl fail, so `run_hop` reads the `Hop`'s flags before it trusts
 * curl's result code.
 */
#include "daemon/core/http/client.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace wendro::daemon::http {
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};

void global_init() {
  // curl's global set-up must run once, before other curl calls, and requests may start on several
  // threads at the same time.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Changes ASCII letters only ('H', 72, becomes 'h', 104), so the result does not depend on the
    // locale and other bytes pass unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) { return lower_ascii(a) == lower_ascii(b); }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_redirect_status(int status) {
  // Other 3xx codes, such as 304, are ordinary final responses even with a Location header.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool same_origin(const Url& a, const Url& b) {
  // Ports are compared with their defaults filled in, so an http URL without a port and the same
  // one with :80 are one origin.
  return a.scheme == b.scheme && a.host == b.host && a.port_or_default() == b.port_or_default();
}

// One request/response exchange of a possibly longer redirect chain.
struct Hop {
  // Borrowed from `perform`, as is `requested`; both outlive the hop.
  const Request* request = nullptr;
  Url url;
  const std::vector<std::string>* requested = nullptr;
  const std::vector<IpAddress>* allowed = nullptr;  // null: any address

  int status = 0;
  std::vector<Header> headers;
  bool head_done = false;
  std::optional<Url> follow;  // set when the redirect is to be followed
  // Set only for a response that is handed to the caller, never for a followed redirect. `run_hop`
  // also uses it to tell a failure while reading the body from one before the response.
  std::optional<ResponseHead> head;
  std::uint64_t received = 0;
  bool too_large = false;
  bool aborted = false;
  std::optional<IpAddress> refused_address;

  // False stops the transfer.
  bool finish_head() {
    head_done = true;
    if (request->redirects && is_redirect_status(status)) {
      std::optional<std::string> location;
      // With several Location headers the last one counts.
      for (const auto& header : headers) {
        if (header.name == "location") location = header.value;
      }
      if (location) {
        // A relative Location is resolved against this hop's URL. One that cannot be parsed, or
        // that the policy refuses, makes the redirect itself the final response.
        auto target = parse_url(*location, &url);
        if (target && request->redirects(*target, *requested)) {
          follow = std::move(target).value();
          // Ends the transfer on purpose, as the redirect's own body is of no use; `run_hop` sees
          // `follow` and does not report a failure.
          return false;
        }
      }
    }
    head = ResponseHead{status, url.href(), headers};
    if (request->on_head && !request->on_head(*head)) {
      aborted = true;
      return false;
    }
    return true;
  }

  bool header_line(std::string_view line) {
    if (head_done) return true;  // trailers
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
      // A new status line: an informational response before this one leaves nothing behind.
      headers.clear();
      status = 0;
      std::size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        // In "HTTP/1.1 302 Found" the first space is at 8, so this takes "302".
        std::string_view code = line.substr(space + 1, 3);
        for (char c : code) {
          if (c < '0' || c > '9') break;
          status = status * 10 + (c - '0');
        }
      }
      return true;
    }
    if (line.empty()) {
      // An empty line after a 100 only ends an interim response, and the real head follows. 101 is
      // the exception: no further status line comes after it, so it counts as final.
      if (status >= 200 || status == 101) return finish_head();
      headers.clear();
      return true;
    }
    // A line that starts with a blank continues the previous value: "X: a" followed by " b" gives
    // "a b".
    if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
      std::string_view more = trim_blanks(line);
      if (!more.empty()) headers.back().value += " " + std::string(more);
      return true;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    // Names are stored in lower case, which is what lets `finish_head` and `ResponseHead::header`
    // compare them exactly.
    headers.push_back({lower_ascii(trim_blanks(line.substr(0, colon))),
                       std::string(trim_blanks(line.substr(colon + 1)))});
    return true;
  }

  bool body_piece(std::string_view piece) {
    // Settles the head first if that has not happened yet, so `on_head` runs before the first
    // `on_body` and a followed redirect delivers no body.
    if (!head_done && !finish_head()) return false;
    // The limit is inclusive, and a piece that would cross it is not delivered even in part: with
    // a limit of 10 and 8 bytes received, a piece of 2 passes and one of 3 stops the transfer.
    if (request->max_body_bytes && received + piece.size() > *request->max_body_bytes) {
      too_large = true;
      return false;
    }
    received += piece.size();
    if (request->on_body && !request->on_body(piece)) {
      aborted = true;
      return false;
    }
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  // A return value other than the size it was given makes curl end the transfer.
  return hop->header_line({data, size * count}) ? size * count : 0;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  // curl may hand over an empty piece, for which returning 0 would mean success; the explicit
  // error code stops the transfer in that case too.
  return hop->body_piece({data, size * count}) ? size * count : CURL_WRITEFUNC_ERROR;
}

// curl calls this before each connection attempt, which makes it the last point where the actual
// address can be compared with the resolver's answer. A bad socket counts as a failed attempt.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* hop = static_cast<Hop*>(user);
  if (hop->allowed) {
    IpAddress ip;
    if (address->family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
      std::memcpy(ip.bytes.data(), &in->sin_addr, 4);
    } else if (address->family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
      ip.v6 = true;
      std::memcpy(ip.bytes.data(), &in6->sin6_addr, 16);
    } else {
      return CURL_SOCKET_BAD;
    }
    // Only the addresses the resolver gave (and the caller checked) are ever connected to.
    if (std::find(hop->allowed->begin(), hop->allowed->end(), ip) == hop->allowed->end()) {
      // Kept so that `run_hop` can name the address in place of curl's general connection error.
      hop->refused_address = ip;
      return CURL_SOCKET_BAD;
    }
  }
  // SOCK_CLOEXEC keeps the connection from being inherited by programs the process starts.
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

Failure failure(FailureKind kind, std::string error, std::string cause = {}) {
  return Failure{kind, std::move(error), std::move(cause), false};
}

std::optional<Failure> check_headers(const Request& request) {
  for (const auto& header : request.headers) {
    // The name is checked before the value, so the message about a bad value can quote it without
    // carrying stray characters along.
    if (!valid_header_name(header.name))
      return failure(FailureKind::kInvalidRequest, "invalid request header",
                     "a header name is empty or holds characters a name cannot have");
    if (!valid_header_value(header.value))
      return failure(FailureKind::kInvalidRequest, "invalid request header",
                     "the value of " + header.name + " holds a line break or NUL");
  }
  if (!valid_header_value(request.user_agent))
    return failure(FailureKind::kInvalidRequest, "invalid request header",
                   "the user agent holds a line break or NUL");
  return std::nullopt;
}

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  // Request headers keep the caller's spelling, so "Accept" and "accept" must count as the same
  // name.
  return std::any_of(headers.begin(), headers.end(),
                     [&](const Header& h) { return iequals(h.name, name); });
}

// The part of a request that a redirect can change. `perform` rewrites it between hops, while the
// `Request` stays as the caller gave it.
struct HopRequest {
  std::string method;
  Url url;
  std::vector<Header> headers;
  std::optional<std::string> body;
};

// Runs one hop; fills `hop` and returns the transfer's failure, if any.
// `deadline` bounds the whole call: the hops of a redirect chain share one time-out.
std::optional<Failure> run_hop(const Request& request, const HopRequest& what, Hop& hop,
                               std::optional<std::chrono::steady_clock::time_point> deadline) {
  const Url& url = what.url;
  // Checked on each hop, so it holds for redirect targets as well as for the first URL.
  if (url.scheme != "http" && url.scheme != "https")
    return failure(FailureKind::kInvalidRequest, "unsupported URL scheme " + url.scheme);
  if (url.host.empty()) return failure(FailureKind::kInvalidRequest, "the URL has no host");

  std::string bare_host = url.host;
  // The resolver takes an IPv6 address without its brackets: "[::1]" becomes "::1".
  if (url.host_kind == HostKind::kIpv6) bare_host = url.host.substr(1, url.host.size() - 2);

  // Declared before the curl handles and alive until this function returns, because
  // `on_open_socket` reads it during the transfer and curl does not copy the `resolve` list.
  std::vector<IpAddress> allowed;
  std::unique_ptr<curl_slist, SlistDeleter> resolve;
  if (request.resolver) {
    auto addresses = request.resolver(bare_host);
    if (!addresses)
      return failure(FailureKind::kSend, "Couldn't resolve host name",
                     addresses.error().to_string());
    allowed = std::move(addresses).value();
    if (allowed.empty())
      return failure(FailureKind::kSend, "Couldn't resolve host name",
                     bare_host + " has no address");
    hop.allowed = &allowed;
    // An address literal needs no entry, since curl has no name to look up; the socket check still
    // applies to it.
    if (url.host_kind == HostKind::kDomain) {
      // Hand curl the checked answer so it never looks the name up itself.
      std::string entry = url.host + ":" + std::to_string(url.port_or_default()) + ":";
      for (std::size_t i = 0; i < allowed.size(); ++i) {
        if (i > 0) entry += ",";
        entry += allowed[i].v6 ? "[" + allowed[i].to_string() + "]" : allowed[i].to_string();
      }
      resolve.reset(curl_slist_append(nullptr, entry.c_str()));
    }
  }

  std::unique_ptr<CURLU, UrlDeleter> curl_url_handle(curl_url());
  std::string wire_url = url.href_without_fragment();
  if (!curl_url_handle ||
      curl_url_set(curl_url_handle.get(), CURLUPART_URL, wire_url.c_str(), 0) != CURLUE_OK)
    return failure(FailureKind::kInvalidRequest, "invalid URL", url.loggable());
  {
    // The host that was checked must be the host curl connects to.
    char* raw = nullptr;
    if (curl_url_get(curl_url_handle.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK)
      return failure(FailureKind::kInvalidRequest, "invalid URL", url.loggable());
    std::unique_ptr<char, CurlStringDeleter> curl_host(raw);
    std::string seen = lower_ascii(curl_host.get());
    // An IPv6 host may come back with or without brackets, so both spellings are accepted.
    if (seen != url.host && seen != bare_host)
      return failure(FailureKind::kInvalidRequest, "invalid URL", url.loggable());
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  // The multi interface is used for a single transfer so that `should_stop` can be asked while it
  // runs.
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return failure(FailureKind::kSend, "could not start an HTTP transfer");
  CURL* e = easy.get();
  char error_buffer[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
    if (next) {
      // `next` is the head of the same list once it has an element, so a plain reset would free
      // the list that is about to be stored.
      header_list.release();
      header_list.reset(next);
    }
  };
  for (const auto& header : what.headers) {
    // "Name;" is how curl sends a header with an empty value ("Name:" would remove it).
    add_header(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // Curl adds these on its own; a request carries only what the caller gave.
  if (!has_header(what.headers, "accept")) add_header("Accept:");
  // A name followed by a colon and nothing else tells curl to leave out the header it would add by
  // itself.
  if (!has_header(what.headers, "expect")) add_header("Expect:");
  // With a body curl would declare a form content type that the caller never gave.
  if (what.body && !has_header(what.headers, "content-type")) add_header("Content-Type:");

  curl_easy_setopt(e, CURLOPT_CURLU, curl_url_handle.get());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // curl must not follow redirects by itself, or a target would skip the policy, the resolver and
  // the dropping of credentials.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // A proxy would resolve names itself, past the resolver's checks.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  // Keeps curl from using signals for its time-outs, which does not work in a program with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list.get());
  if (!request.user_agent.empty())
    curl_easy_setopt(e, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (request.resolver) {
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &hop);
    if (resolve) curl_easy_setopt(e, CURLOPT_RESOLVE, resolve.get());
  }
  // Zero leaves curl's own connect time-out in place.
  if (request.connect_timeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.count()));
  if (deadline) {
    // Each hop gets what the earlier ones left over: of 20000 ms, a first hop of 15000 leaves 5000
    // for the second. The lookup above has used up part of it too.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *deadline - std::chrono::steady_clock::now());
    // Has to return here, because curl takes a time-out of 0 as no limit at all.
    if (left.count() <= 0) {
      Failure f = failure(FailureKind::kSend, "Timeout was reached");
      f.timed_out = true;
      return f;
    }
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  }

  if (what.method == "HEAD") {
    // Without this curl would wait for a body that a HEAD response announces but never sends. A
    // body given with HEAD is not sent.
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (what.body) {
    // The explicit size lets the body hold NUL bytes. curl reads the data in place, so `what.body`
    // must stay unchanged until the transfer ends.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(what.body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, what.body->data());
    // Setting the fields makes the request a POST; for PUT or PATCH only the method word is
    // replaced.
    if (what.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, what.method.c_str());
  } else if (what.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, what.method.c_str());
  }

  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK)
    return failure(FailureKind::kSend, "could not start an HTTP transfer");
  bool stopped = false;
  CURLcode code = CURLE_OK;
  while (true) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    // No transfer is running any more, so its result is waiting in the message queue.
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE) code = message->data.result;
      }
      break;
    }
    if (request.should_stop && request.should_stop()) {
      stopped = true;
      break;
    }
    // Returns early on socket activity and after 100 ms at the latest, which bounds how long a
    // stop request goes unnoticed.
    curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
  }
  // The easy handle has to leave the multi handle before either is cleaned up.
  curl_multi_remove_handle(multi.get(), e);

  // The flags come before `code`: a transfer that a callback ended looks like a write error to
  // curl, and only the flags tell a stop, a followed redirect and an oversized body apart.
  if (stopped || hop.aborted) {
    Failure f = failure(FailureKind::kAborted, "the request was stopped");
    return f;
  }
  if (hop.follow) return std::nullopt;
  if (hop.too_large) return failure(FailureKind::kTooLarge, "the response body is too large");
  if (code == CURLE_OK) {
    // A transfer can end well with the head still open; it is settled now, and `on_head` may still
    // refuse it, hence the second check of `aborted`.
    if (!hop.head_done) hop.finish_head();
    if (hop.aborted) return failure(FailureKind::kAborted, "the request was stopped");
    return std::nullopt;
  }
  // With a head already delivered the failure belongs to reading the body, otherwise to sending
  // the request.
  Failure f = failure(hop.head ? FailureKind::kRead : FailureKind::kSend, curl_easy_strerror(code));
  f.timed_out = code == CURLE_OPERATION_TIMEDOUT;
  if (hop.refused_address && code == CURLE_COULDNT_CONNECT) {
    f.cause = "refused to connect to " + hop.refused_address->to_string() +
              ", an address the resolver did not give";
  } else if (error_buffer[0] != '\0' && f.error != error_buffer) {
    f.cause = error_buffer;
  }
  return f;
}

}  // namespace

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  std::optional<std::string> value;
  for (const auto& h : headers) {
    // The last of several equal names wins: Set-Cookie a=1 and then b=2 gives "b=2". `name` must
    // be in lower case, like the stored names.
    if (h.name == name) value = h.value;
  }
  return value;
}

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  static constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kTokenMarks.find(c) != std::string_view::npos;
  });
}

bool valid_header_value(std::string_view value) {
  // The length of 3 is needed because the set contains a NUL, at which a plain string literal
  // would end.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Outcome perform(const Request& request) {
  global_init();
  if (auto refused = check_headers(request)) return Outcome{std::nullopt, refused};

  HopRequest what{request.method, request.url, request.headers, request.body};
  // Starts with the first URL, so its size is one more than the number of redirects followed; a
  // policy that counts relies on that.
  std::vector<std::string> requested{request.url.href()};
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // One deadline for the whole chain, so a server cannot extend a request by redirecting it. Zero
  // means no limit.
  if (request.total_timeout.count() > 0)
    deadline = std::chrono::steady_clock::now() + request.total_timeout;
  while (true) {
    Hop hop;
    hop.request = &request;
    hop.url = what.url;
    hop.requested = &requested;
    std::optional<Failure> failed = run_hop(request, what, hop, deadline);
    // The head goes along with the failure, so the caller still learns the status when only the
    // body broke off.
    if (failed) return Outcome{std::move(hop.head), std::move(failed)};
    if (!hop.follow) return Outcome{std::move(hop.head), std::nullopt};

    // Follow the redirect as browsers do: 303 (and 301/302 after a POST) become a GET
    // without a body; credentials stay with the origin that was given them.
    Url target = std::move(*hop.follow);
    // 307 and 308 keep method and body, and so does a PUT answered with 301 or 302. HEAD stays
    // HEAD even after a 303.
    bool to_get = (hop.status == 303 && what.method != "HEAD") ||
                  ((hop.status == 301 || hop.status == 302) && what.method == "POST");
    std::vector<Header> headers;
    for (auto& header : what.headers) {
      std::string name = lower_ascii(header.name);
      // These describe a body that is no longer sent.
      if (to_get && (name == "content-type" || name == "content-length" ||
                     name == "content-encoding" || name == "transfer-encoding"))
        continue;
      // Compares with the hop just made, so `what.url` must not be replaced before this loop.
      // Credentials dropped here are gone for the rest of the chain, even if a later redirect
      // leads back to the first origin.
      if (!same_origin(what.url, target) &&
          (name == "authorization" || name == "cookie" || name == "proxy-authorization" ||
           name == "www-authenticate"))
        continue;
      headers.push_back(std::move(header));
    }
    if (to_get) {
      what.method = "GET";
      what.body.reset();
    }
    what.headers = std::move(headers);
    what.url = std::move(target);
    // Added before the next hop, so the policy sees this target as already requested when it
    // judges the next redirect.
    requested.push_back(what.url.href());
  }
}

}  // namespace wendro::daemon::http
