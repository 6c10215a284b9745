/*
 * Drives `net_fetch` end to end against an HTTP server on this machine and checks both the JSON
 * reply and the requests that reached the server. `serve` picks a reply from the request path,
 * `loopback` points every host name at that server, and the fixture's `fetch` joins them with the
 * default grants. The path therefore chooses the server's behaviour, while the host name chooses
 * what the grant check sees. Refusal tests also compare the server's request count before and
 * after, since an error alone would not show that nothing was sent.
 */
#include "daemon/core/fetch/net_fetch.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "base/base64.hpp"
#include "daemon/core/http/testing/local_server.hpp"
#include "daemon/core/method_table.hpp"

namespace wendro::daemon::fetch {
namespace {

using http::testing::Connection;
using http::testing::LocalServer;
using http::testing::ReceivedHeader;
using http::testing::ReceivedRequest;
using http::testing::response;
using namespace std::chrono_literals;

// Every name the tests use (a.test, b.test, ...) answers 127.0.0.1, where the server listens;
// the rest of the fetch path (grants, redirects, pinning) runs as in the daemon.
FetchOptions loopback() {
  FetchOptions options;
  // The name is ignored, so a host is accepted or refused by the grant check alone and never by a
  // failed lookup.
  options.resolver = [](const std::string&) -> base::Result<std::vector<http::IpAddress>> {
    return std::vector<http::IpAddress>{*http::parse_ip_address("127.0.0.1")};
  };
  return options;
}

// Covers a.test exactly and x.b.test through the wildcard. c.test must stay outside both patterns,
// because several tests use it as the ungranted host.
const std::vector<std::string> kGranted = {"a.test", "*.b.test"};

// Routes of the local server: the path picks the reply.
void serve(const ReceivedRequest& r, Connection& c) {
  const std::string& t = r.target;
  // Redirects to another name must come back to this same server, so its port is taken from the
  // Host header: "a.test:4000" gives "4000".
  std::string port = r.header("host")->substr(r.header("host")->find(':') + 1);
  if (t.starts_with("/size/")) {
    // "/size/" is 6 characters long, so the rest of the path is the body size in bytes.
    std::size_t size = std::stoul(t.substr(6));
    // The head is written by hand so that the body can follow in pieces; the largest one asked for
    // is four times the cap.
    c.send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           std::to_string(size) + "\r\n\r\n");
    std::string piece(65536, 'x');
    for (std::size_t sent = 0; sent < size; sent += piece.size()) {
      // The last piece is cut to what is left: 10485761 bytes are 160 full pieces and one of 1
      // byte. A failed send ends the reply, as happens when the client drops a body over the cap.
      if (!c.send(std::string_view(piece).substr(0, std::min(piece.size(), size - sent)))) return;
    }
  } else if (t.starts_with("/chain/")) {
    // The number is how many redirects are still to come: /chain/4 answers 302 four times and
    // /chain/0 ends with 200, which makes five requests. The relative Location also makes the
    // client resolve it against the current URL.
    int left = std::stoi(t.substr(7));
    if (left == 0) {
      c.send(response(200, {{"Content-Type", "text/plain"}}, "end of chain"));
    } else {
      c.send(response(302, {{"Location", "/chain/" + std::to_string(left - 1)}}, "hop"));
    }
  } else if (t == "/to-ungranted") {
    // The target would reach this same server, so only the missing grant for c.test can keep the
    // request from arriving.
    c.send(response(301, {{"Location", "http://c.test:" + port + "/landed"}}, "moved"));
  } else if (t == "/to-literal") {
    c.send(response(307, {{"Location", "http://127.0.0.1:" + port + "/landed"}}, "moved"));
  } else if (t == "/to-wildcard") {
    c.send(response(302, {{"Location", "http://x.b.test:" + port + "/landed?a=1"}}, "moved"));
  } else if (t == "/missing") {
    c.send(response(404, {{"Content-Type", "text/html"}}, "<h1>no</h1>"));
  } else if (t == "/cookies") {
    // Gives the header filter a repeated name, a value with non-ASCII bytes and a value with a
    // tab.
    c.send(response(200,
                    {{"Set-Cookie", "a=1"},
                     {"Set-Cookie", "b=2"},
                     {"X-Binary", "caf\xc3\xa9"},
                     {"X-Tab", "a\tb"}},
                    "ok"));
  } else if (t == "/bad-name") {
    // Written as raw bytes to put a header name that is not valid UTF-8 on the wire, next to a
    // good header that must survive it.
    c.send("HTTP/1.1 200 OK\r\nX-\xff\xfe: v\r\nX-Good: w\r\nContent-Length: 2\r\n\r\nok");
  } else if (t == "/stall") {
    // Must outlast the 300 ms time-out that `TimesOut` sets.
    c.pause(3s);
    c.send(response(200, {}, "late"));
  } else if (t.starts_with("/typed")) {
    // /typed?{content type}&{body kind}
    std::string query = t.substr(t.find('?') + 1);
    std::string type = query.substr(0, query.find('&'));
    std::string kind = query.substr(query.find('&') + 1);
    // Any kind other than "utf8" and "png" gives the Latin-1 bytes, where 0xE9 opens a multi-byte
    // UTF-8 sequence that never continues. `BodyEncodingFollowsContentTypeAndUtf8` repeats these
    // strings, so the two places must change together.
    std::string body = kind == "utf8"  ? "caf\xc3\xa9 {\"a\":1}"
                       : kind == "png" ? "\x89PNG\r\n\x1a\n"
                                       : "caf\xe9";
    std::vector<ReceivedHeader> headers;
    if (type != "none") {
      for (auto& ch : type) {
        if (ch == '+') ch = ' ';
      }
      headers.push_back({"Content-Type", type});
    }
    c.send(response(200, headers, body));
  } else {
    c.send(response(200, {{"Content-Type", "text/plain"}}, "hello"));
  }
}

// GoogleTest builds a new fixture for each test, so each one has its own server and starts with an
// empty request list.
class NetFetch : public ::testing::Test {
 protected:
  // Tests override only what they are about: the grants for refusals, the options for time-outs
  // and resolvers.
  proto::RpcResult fetch(nlohmann::json params, std::vector<std::string> granted = kGranted,
                         FetchOptions options = loopback()) {
    return net_fetch("com.test.app", params, granted, options);
  }
  std::string url(const char* host, const std::string& path) const {
    return server_.url(host, path);
  }

  LocalServer server_{serve};
};

TEST_F(NetFetch, ReturnsStatusFinalUrlHeadersAndBody) {
  // The fragment has two fates: it stays in the reply's `url` but is left out of the request
  // target.
  auto result = fetch({{"url", url("a.test", "/hello#frag")}});
  ASSERT_TRUE(result.ok()) << result.error().message;
  const auto& value = result.value();
  EXPECT_EQ(value["status"], 200);
  EXPECT_EQ(value["url"], url("a.test", "/hello#frag"));
  EXPECT_EQ(value["body"], "hello");
  EXPECT_EQ(value["encoding"], "utf8");
  EXPECT_EQ(value["headers"]["content-type"], "text/plain");
  // Header values are strings in the reply, numbers included.
  EXPECT_EQ(value["headers"]["content-length"], "5");
  auto got = server_.requests().back();
  EXPECT_EQ(got.target, "/hello") << "the fragment never goes on the wire";
  EXPECT_EQ(got.header("user-agent"), "WendroShell/0.1");
}

TEST_F(NetFetch, AnErrorStatusIsAResult) {
  // Only a transport failure or a refusal is an error; a 404 comes back with its status and body
  // like any other answer.
  auto result = fetch({{"url", url("a.test", "/missing")}});
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result.value()["status"], 404);
  EXPECT_EQ(result.value()["body"], "<h1>no</h1>");
}

TEST_F(NetFetch, MethodsAreUpperCasedAndLimited) {
  struct Case {
    const char* method;
    const char* sent;  // nullptr: refused
  };
  // The accepted names are mixed in case to show the upper-casing. OPTIONS is refused in both
  // spellings, and an empty method is refused rather than read as GET.
  const Case cases[] = {
      {"get", "GET"},     {"Post", "POST"},     {"put", "PUT"},       {"delete", "DELETE"},
      {"head", "HEAD"},   {"patch", "PATCH"},   {"OPTIONS", nullptr}, {"options", nullptr},
      {"TRACE", nullptr}, {"CONNECT", nullptr}, {"QUERY", nullptr},   {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // Taken anew for each case, because the accepted methods before it have added requests.
    std::size_t before = server_.requests().size();
    auto result = fetch({{"url", url("a.test", "/m")}, {"method", c.method}});
    if (!c.sent) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().code, proto::kInvalidParams);
      // The message repeats the method as the caller spelled it, so "options" is not reported as
      // "OPTIONS".
      EXPECT_EQ(result.error().message, std::string("unsupported method ") + c.method);
      EXPECT_EQ(server_.requests().size(), before);
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(server_.requests().back().method, c.sent);
  }
}

TEST_F(NetFetch, DropsTheForbiddenRequestHeadersAndLowerCasesTheRest) {
  // The names are in mixed case on purpose: a filter that compared them exactly would let "HOST"
  // or "Cookie" through.
  nlohmann::json headers = {{"Cookie", "secret=1"},           {"HOST", "evil.test"},
                            {"Content-Length", "999"},        {"connection", "keep-alive"},
                            {"Transfer-Encoding", "chunked"}, {"X-Test", "Value Kept"},
                            {"Authorization", "Bearer t"}};
  auto result = fetch({{"url", url("a.test", "/h")},
                       {"method", "POST"},
                       {"headers", headers},
                       {"body", "payload"}});
  ASSERT_TRUE(result.ok()) << result.error().message;
  auto got = server_.requests().back();
  EXPECT_EQ(got.body, "payload");
  EXPECT_FALSE(got.header("cookie").has_value());
  // The Host sent comes from the URL, not from the caller's "evil.test".
  EXPECT_EQ(got.header("host"), "a.test:" + std::to_string(server_.port()));
  // The length of "payload", counted from the body itself, in place of the caller's 999.
  EXPECT_EQ(got.header("content-length"), "7");
  EXPECT_FALSE(got.header("connection").has_value());
  EXPECT_FALSE(got.header("transfer-encoding").has_value());
  // Name and value are joined so that one comparison shows the name in lower case and the value
  // with its capitals intact.
  std::vector<std::string> sent;
  for (const auto& h : got.headers) sent.push_back(h.name + ": " + h.value);
  EXPECT_NE(std::find(sent.begin(), sent.end(), "x-test: Value Kept"), sent.end());
  EXPECT_NE(std::find(sent.begin(), sent.end(), "authorization: Bearer t"), sent.end());
}

TEST_F(NetFetch, AHeaderTheClientCannotSendFailsTheFetch) {
  std::size_t before = server_.requests().size();
  // Sent as it is, this value would end its line and start a second header. The client's own
  // header check stops it before any connection, which is why it arrives as an internal error with
  // the "fetch failed: " prefix and not as invalid params.
  auto result = fetch({{"url", url("a.test", "/h")}, {"headers", {{"x-a", "v\r\nInjected: 1"}}}});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, proto::kInternalError);
  EXPECT_TRUE(result.error().message.starts_with("fetch failed: invalid request header"))
      << result.error().message;
  EXPECT_EQ(server_.requests().size(), before);
}

TEST_F(NetFetch, CapsTheBodyAtTenMebibytes) {
  // A body of exactly the cap must pass, so the limit is inclusive.
  auto exact = fetch({{"url", url("a.test", "/size/" + std::to_string(kMaxFetchBody))}});
  ASSERT_TRUE(exact.ok()) << exact.error().message;
  EXPECT_EQ(exact.value()["encoding"], "base64");
  // Base64 turns each started group of 3 bytes into 4 characters: (10485760 + 2) / 3 * 4 =
  // 13981016. The reply may thus be longer than the cap, which counts the raw bytes.
  EXPECT_EQ(exact.value()["body"].get<std::string>().size(), (kMaxFetchBody + 2) / 3 * 4);

  // One byte over tests the boundary itself; four times the cap tests a body that has to be cut
  // off in mid-stream.
  for (std::uint64_t size : {kMaxFetchBody + 1, kMaxFetchBody * 4}) {
    SCOPED_TRACE(size);
    auto over = fetch({{"url", url("a.test", "/size/" + std::to_string(size))}});
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().code, proto::kInvalidParams);
    EXPECT_EQ(over.error().message, "response larger than 10 MB");
  }
}

TEST_F(NetFetch, BodyEncodingFollowsContentTypeAndUtf8) {
  struct Case {
    const char* type;  // "none": no content-type header; '+' stands for a space
    const char* body;  // "utf8", "latin1" (invalid UTF-8) or "png"
    const char* encoding;
  };
  // Two conditions must both hold for "utf8": the type is textual or absent, and the bytes are
  // valid UTF-8. So text/plain with Latin-1 bytes becomes base64, and so does image/png even when
  // its bytes happen to be valid UTF-8.
  const Case cases[] = {
      {"none", "utf8", "utf8"},
      {"none", "latin1", "base64"},
      {"text/plain", "utf8", "utf8"},
      {"TEXT/HTML;+charset=UTF-8", "utf8", "utf8"},
      {"text/plain", "latin1", "base64"},
      {"application/json;+charset=utf-8", "utf8", "utf8"},
      {"application/json", "latin1", "base64"},
      {"application/ld+json", "utf8", "utf8"},
      {"image/svg+xml", "utf8", "utf8"},
      {"application/javascript", "utf8", "utf8"},
      {"text/csv", "utf8", "utf8"},
      {"image/png", "png", "base64"},
      {"image/png", "utf8", "base64"},
      {"application/octet-stream", "utf8", "base64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.body);
    auto result = fetch({{"url", url("a.test", std::string("/typed?") + c.type + "&" + c.body)}});
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result.value()["encoding"], c.encoding);
    std::string raw = std::string(c.body) == "utf8"  ? "caf\xc3\xa9 {\"a\":1}"
                      : std::string(c.body) == "png" ? "\x89PNG\r\n\x1a\n"
                                                     : "caf\xe9";
    // Checked against the raw bytes, so a right `encoding` with a damaged body would still fail.
    EXPECT_EQ(result.value()["body"], std::string(c.encoding) == "utf8" ? raw : base::base64_encode(raw));
  }
}

TEST_F(NetFetch, ResponseHeadersKeepTheLastValueAndOnlyPlainText) {
  auto result = fetch({{"url", url("a.test", "/cookies")}});
  ASSERT_TRUE(result.ok()) << result.error().message;
  const auto& headers = result.value()["headers"];
  // The server sent a=1 and then b=2; one JSON key holds one value, and the later one replaces the
  // earlier.
  EXPECT_EQ(headers["set-cookie"], "b=2");
  // Dropped although its bytes are valid UTF-8: values outside plain ASCII are left out, while the
  // tab in the next check is let through.
  EXPECT_FALSE(headers.contains("x-binary"));
  EXPECT_EQ(headers["x-tab"], "a\tb");

  auto broken = fetch({{"url", url("a.test", "/bad-name")}});
  ASSERT_TRUE(broken.ok()) << broken.error().message;
  EXPECT_EQ(broken.value()["headers"]["x-good"], "w");
  // nlohmann's `dump` throws on strings that are not valid UTF-8, so a bad header name left in the
  // reply would only fail here, when it is written out.
  EXPECT_NO_THROW((void)broken.value().dump()) << "the reply can be written";
}

TEST_F(NetFetch, RedirectsUnderThePolicy) {
  struct Case {
    const char* name;
    std::string path;
    int status;
    std::string final_url;
    std::size_t requests;  // reaching the server
  };
  // A refused redirect is not an error: the 3xx response itself is the result, under the URL that
  // sent it. In /chain/5 the paths 5, 4, 3, 2 and 1 are requested; the answer of /chain/1 is the
  // fifth redirect and is not followed, so /chain/0 is never asked for.
  const Case cases[] = {
      {"four hops are followed", "/chain/4", 200, url("a.test", "/chain/0"), 5},
      {"the fifth redirect is the result", "/chain/5", 302, url("a.test", "/chain/1"), 5},
      {"ungranted target is not followed", "/to-ungranted", 301, url("a.test", "/to-ungranted"), 1},
      {"address literal target is not followed", "/to-literal", 307, url("a.test", "/to-literal"),
       1},
      {"granted wildcard target is followed", "/to-wildcard", 200, url("x.b.test", "/landed?a=1"),
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = server_.requests().size();
    auto result = fetch({{"url", url("a.test", c.path)}});
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result.value()["status"], c.status);
    EXPECT_EQ(result.value()["url"], c.final_url);
    EXPECT_EQ(server_.requests().size() - before, c.requests);
    // The app can still read where a redirect that was not followed pointed.
    if (c.status >= 300) {
      EXPECT_TRUE(result.value()["headers"].contains("location"));
    }
  }
}

TEST_F(NetFetch, RefusalsBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    nlohmann::json params;
    std::vector<std::string> granted;
    std::int64_t code;
    std::string message;
  };
  // Messages are compared as prefixes, because some go on with details of the parse error.
  const Case cases[] = {
      {"no url", {{"method", "GET"}}, kGranted, proto::kInvalidParams, "invalid params: "},
      {"not a URL", {{"url", "not a url"}}, kGranted, proto::kInvalidParams, "bad URL: "},
      {"ungranted host",
       {{"url", url("c.test", "/")}},
       kGranted,
       proto::kNotPermitted,
       "this app may not reach c.test"},
      {"no grants",
       {{"url", url("a.test", "/")}},
       {},
       proto::kNotPermitted,
       "this app has no network access (it may ask for a.test in permissions.network)"},
      {"IPv6 literal",
       {{"url", "http://[::1]:1/"}},
       kGranted,
       proto::kNotPermitted,
       "IP addresses can't be fetched; use a domain name"},
      {"scheme",
       {{"url", "ws://a.test/"}},
       kGranted,
       proto::kNotPermitted,
       "only http and https are allowed, not ws"},
  };
  std::size_t before = server_.requests().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = fetch(c.params, c.granted);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_TRUE(result.error().message.starts_with(c.message)) << result.error().message;
  }
  // Checked once for all cases: none of them may have reached the server.
  EXPECT_EQ(server_.requests().size(), before);
}

TEST_F(NetFetch, AGrantedNameOnALoopbackAddressIsRefusedByTheResolver) {
  FetchOptions system_resolver;  // the daemon's own public-address resolver
  // The host is granted by name, so the refusal can only come from the address check. A grant does
  // not open loopback addresses.
  auto result = fetch({{"url", url("localhost", "/")}}, {"localhost"}, system_resolver);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, proto::kInternalError);
  EXPECT_TRUE(result.error().message.starts_with("fetch failed: "));
  EXPECT_NE(result.error().message.find("localhost doesn't resolve to a public address"),
            std::string::npos)
      << result.error().message;
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(NetFetch, TimesOut) {
  FetchOptions options = loopback();
  options.timeout = 300ms;
  // The server would answer after 3 s, so success here would mean that the time-out was not
  // applied.
  auto result = fetch({{"url", url("a.test", "/stall")}}, kGranted, options);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, proto::kInternalError);
  EXPECT_TRUE(result.error().message.starts_with("fetch failed: Timeout was reached"))
      << result.error().message;
}

TEST_F(NetFetch, TestBuildsReachTheLocalServerThroughTheEnvironment) {
  ::setenv("WENDRO_TEST_FETCH_HOSTS", "other.test=10.0.0.9,a.test=127.0.0.1", 1);
  // The default options select the daemon's own resolver, which reads the variable at lookup time.
  // The first entry names another host and must be skipped. The variable is cleared before the
  // assertions, since a failed ASSERT leaves the test at once.
  auto result = fetch({{"url", url("a.test", "/env")}}, kGranted, FetchOptions{});
  ::unsetenv("WENDRO_TEST_FETCH_HOSTS");
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(server_.requests().back().target, "/env");
}

TEST_F(NetFetch, InstallsIntoTheDispatcherHook) {
  core::MethodTable table;
  install(table);
  ASSERT_TRUE(table.hooks.fetch);
  // c.test is refused by the grant check before any lookup, so the hook can be tried with its real
  // resolver and no network.
  auto result = table.hooks.fetch("com.test.app", {{"url", "https://c.test/"}}, kGranted);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "this app may not reach c.test");
}

}  // namespace
}  // namespace wendro::daemon::fetch
