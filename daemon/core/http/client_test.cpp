/*
 * Exercises `perform` end to end against a `LocalServer` running in the same test, whose handler
 * lambda scripts the raw bytes, pauses and redirects that the client sees. Each test builds a
 * `Request`, runs it, then checks both sides: the returned `Outcome` with what the callbacks
 * collected, and what the server recorded. Table-driven tests share one server across their cases,
 * so they look at the last recorded request or at how far the count has grown. Hostnames such as
 * `a.test` work only because `loopback_resolver` is set on the request.
 */
#include "daemon/core/http/client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "daemon/core/http/testing/local_server.hpp"

namespace wendro::daemon::http {
namespace {

using testing::Connection;
using testing::LocalServer;
using testing::ReceivedRequest;
using testing::response;
using namespace std::chrono_literals;

Url url_of(const std::string& text) {
  auto url = parse_url(text);
  EXPECT_TRUE(url.ok()) << text;
  return *url;
}

// Names the test hosts as 127.0.0.1, the way a test points a hostname at the local server.
Resolver loopback_resolver() {
  // The host argument is ignored, so different names reach the same server; a redirect from
  // `a.test` to `b.test` changes host without needing a second listener.
  return [](const std::string&) -> base::Result<std::vector<IpAddress>> {
    return std::vector<IpAddress>{*parse_ip_address("127.0.0.1")};
  };
}

struct Collected {
  std::vector<std::string> events;  // "head 200", then "body <piece>"
  std::string body;
};

// Replaces both callbacks on the request and hands it back, so anything set on them earlier is
// lost. They hold `out` by reference: it has to outlive the `perform` call.
Request collecting(Request request, Collected& out) {
  request.on_head = [&out](const ResponseHead& head) {
    out.events.push_back("head " + std::to_string(head.status));
    return true;
  };
  request.on_body = [&out](std::string_view piece) {
    // Records one marker per piece and keeps the bytes apart in `body`, so the length of `events`
    // shows how many pieces came while `body` shows their joined content.
    out.events.push_back("body");
    out.body += piece;
    return true;
  };
  return request;
}

TEST(HttpClient, StreamsTheBodyAfterTheHeadAndLowerCasesHeaderNames) {
  LocalServer server([](const ReceivedRequest&, Connection& c) {
    c.send(
        "HTTP/1.1 200 OK\r\nContent-Type: Text/Plain\r\nX-Twice: one\r\nX-TWICE: two\r\n"
        "X-Folded: a\r\n  b\r\nTransfer-Encoding: chunked\r\n\r\n");
    c.send("5\r\nfirst\r\n");
    // Holds the second chunk back so that the first can be delivered while the response is still
    // incomplete.
    c.pause(50ms);
    c.send("6\r\nsecond\r\n0\r\n\r\n");
  });
  Collected got;
  Request request;
  request.url = url_of(server.url("127.0.0.1", "/stream"));
  ResponseHead seen;
  request = collecting(request, got);
  // The collecting callback is copied out before it is replaced. Calling `request.on_head` from
  // inside the new lambda would make it call itself without end.
  auto on_head = request.on_head;
  request.on_head = [&](const ResponseHead& head) {
    seen = head;
    return on_head(head);
  };
  Outcome outcome = perform(request);
  // The streamed message is evaluated only when the assertion fails, which is exactly when
  // `failure` is set, so the dereferences here don't touch an empty optional.
  ASSERT_TRUE(outcome.ok()) << outcome.failure->error << " " << outcome.failure->cause;
  EXPECT_EQ(got.body, "firstsecond");
  ASSERT_GE(got.events.size(), 3u);
  EXPECT_EQ(got.events[0], "head 200");
  EXPECT_EQ(got.events.size(), 3u) << "the two chunks arrive as two pieces";
  EXPECT_EQ(seen.url, server.url("127.0.0.1", "/stream"));
  EXPECT_EQ(seen.header("content-type"), "Text/Plain");
  EXPECT_EQ(seen.header("x-twice"), "two");
  // The folded value was sent as `a`, a line break, two spaces and `b`; the break with its blanks
  // has to collapse to one space.
  EXPECT_EQ(seen.header("x-folded"), "a b");
  int twice = 0;
  for (const auto& h : seen.headers) twice += h.name == "x-twice";
  EXPECT_EQ(twice, 2) << "every header is kept in order; header() gives the last";
}

TEST(HttpClient, SendsExactlyTheGivenMethodHeadersAndBody) {
  LocalServer server(
      [](const ReceivedRequest&, Connection& c) { c.send(response(200, {}, "ok")); });
  struct Case {
    const char* name;
    const char* method;
    // Absent and empty are different cases: `nullopt` means no body at all, while `""` is a body
    // of length zero.
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {"post with body", "POST", "{\"a\":1}"},
      {"put with body", "PUT", "payload"},
      {"patch with empty body", "PATCH", ""},
      {"get with body", "GET", "odd"},
      {"delete without body", "DELETE", std::nullopt},
      {"head", "HEAD", std::nullopt},
      {"get", "GET", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request request;
    request.method = c.method;
    request.url = url_of(server.url("127.0.0.1", "/echo?q=1"));
    // The mixed spelling shows that names go out in the caller's case, and `X-Empty` that a header
    // without a value is still sent.
    request.headers = {{"X-First", "1"}, {"authorization", "Bearer t"}, {"X-Empty", ""}};
    request.body = c.body;
    request.user_agent = "WendroShell/0.1";
    Outcome outcome = perform(request);
    ASSERT_TRUE(outcome.ok()) << outcome.failure->error;
    ASSERT_EQ(outcome.head->status, 200);
    ReceivedRequest got = server.requests().back();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.target, "/echo?q=1");
    EXPECT_EQ(got.body, c.body.value_or(""));
    std::vector<std::string> names;
    for (const auto& h : got.headers) names.push_back(h.name);
    // Host and User-Agent come first from the client; then the caller's headers in order;
    // a body adds only its length. No Accept, Expect or form Content-Type of curl's own.
    std::vector<std::string> expected = {"Host", "User-Agent", "X-First", "authorization",
                                         "X-Empty"};
    // Tests presence, not length, so the PATCH case with an empty body still expects a
    // `Content-Length` header.
    if (c.body) expected.push_back("Content-Length");
    EXPECT_EQ(names, expected);
    EXPECT_EQ(got.header("x-empty"), "");
    EXPECT_EQ(got.header("user-agent"), "WendroShell/0.1");
  }
}

TEST(HttpClient, SendsTheNormalFormTargetUnchanged) {
  LocalServer server(
      [](const ReceivedRequest&, Connection& c) { c.send(response(200, {}, "ok")); });
  struct Case {
    std::string path;    // as given to the parser
    std::string target;  // what must reach the server
  };
  // The rows cover a dot segment that removes the part before it (`/a b/../c` gives `/c`),
  // non-ASCII bytes that become upper-case escapes, characters such as `|`, `^` and `{` that stay
  // raw, and existing escapes, even the malformed `%zz`, that pass through as written. An HTTP
  // library that tidied the path or query again would break one of these.
  const Case cases[] = {
      {"/a b/../c", "/c"},
      {"/p|q^[x]?x={a|b}^&y=\xc3\xa9", "/p|q^[x]?x={a|b}^&y=%C3%A9"},
      {"/%7e?%zz", "/%7e?%zz"},
      {"/?q='\"<>", "/?q=%27%22%3C%3E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Request request;
    request.url = url_of(server.url("127.0.0.1", c.path));
    Outcome outcome = perform(request);
    ASSERT_TRUE(outcome.ok()) << outcome.failure->error << " " << outcome.failure->cause;
    EXPECT_EQ(server.requests().back().target, c.target);
  }
}

TEST(HttpClient, RefusesLineBreaksInRequestHeadersBeforeSending) {
  LocalServer server(
      [](const ReceivedRequest&, Connection& c) { c.send(response(200, {}, "ok")); });
  struct Case {
    const char* name;
    Header header;
    std::string user_agent;
  };
  // Each row spoils one thing: the value, the name or the user agent. The NUL row gives its length
  // explicitly, because building the string from the literal alone would stop at the NUL and leave
  // a harmless `a`. The last row has a good header, so only the check on `user_agent` can refuse
  // it.
  const Case cases[] = {
      {"LF in value", {"x-a", "v\nInjected: 1"}, ""},
      {"CR in value", {"x-a", "v\rInjected: 1"}, ""},
      {"CRLF in name", {"x-a\r\nInjected", "1"}, ""},
      {"colon in name", {"x-a: y", "1"}, ""},
      {"empty name", {"", "1"}, ""},
      {"NUL in value", {"x-a", std::string("a\0b", 3)}, ""},
      {"LF in user agent", {"x-a", "1"}, "agent\nInjected: 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request request;
    request.url = url_of(server.url("127.0.0.1", "/"));
    request.headers = {c.header};
    request.user_agent = c.user_agent;
    Outcome outcome = perform(request);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure->kind, FailureKind::kInvalidRequest);
    EXPECT_EQ(outcome.failure->error, "invalid request header");
  }
  // Checked after the loop, so a single request that got through in whichever case fails the test.
  EXPECT_TRUE(server.requests().empty()) << "nothing reached the server";
}

TEST(HttpClient, EnforcesTheBodyCapWhileStreaming) {
  constexpr std::size_t kCap = 100000;
  LocalServer server([](const ReceivedRequest& r, Connection& c) {
    // The path carries the size to send: `/100001` asks for a body of 100001 bytes.
    std::size_t size = std::stoul(r.target.substr(1));
    c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
    std::string piece(10000, 'x');
    for (std::size_t sent = 0; sent < size; sent += piece.size()) {
      // The last piece is cut to what remains: for 100001 bytes, ten full pieces and then one
      // byte. A failed send ends the handler, since the client may leave long before the largest
      // body is through.
      if (!c.send(std::string_view(piece).substr(0, std::min(piece.size(), size - sent)))) return;
    }
  });
  struct Case {
    std::size_t size;
    bool fits;
  };
  // Probes both sides of the limit: exactly 100000 bytes must pass, one more must fail, and twenty
  // times as much must fail too.
  for (const Case& c : {Case{kCap, true}, Case{kCap + 1, false}, Case{kCap * 20, false}}) {
    SCOPED_TRACE(c.size);
    Collected got;
    Request request;
    request.url = url_of(server.url("127.0.0.1", "/" + std::to_string(c.size)));
    request.max_body_bytes = kCap;
    request = collecting(request, got);
    Outcome outcome = perform(request);
    EXPECT_LE(got.body.size(), kCap) << "no byte past the cap is handed on";
    if (c.fits) {
      ASSERT_TRUE(outcome.ok());
      EXPECT_EQ(got.body.size(), kCap);
    } else {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.failure->kind, FailureKind::kTooLarge);
      // The `Content-Length` already announces a body that is too big, yet the head must still be
      // reported along with the failure.
      ASSERT_TRUE(outcome.head.has_value());
    }
  }
}

TEST(HttpClient, TimeOutsAndStopping) {
  LocalServer server([](const ReceivedRequest& r, Connection& c) {
    if (r.target == "/slow-head") {
      c.pause(3s);
      c.send(response(200, {}, "late"));
    } else {
      // Three of the ten promised bytes arrive at once, so the exchange stalls with the head
      // complete and the body begun.
      c.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
      c.pause(3s);
      c.send("defghij");
    }
  });
  struct Case {
    const char* name;
    const char* path;
    bool stop;  // stop through should_stop instead of the time-out
    FailureKind kind;
    bool head;
  };
  const Case cases[] = {
      {"no head in time", "/slow-head", false, FailureKind::kSend, false},
      {"body stalls", "/slow-body", false, FailureKind::kRead, true},
      {"stopped while waiting for the head", "/slow-head", true, FailureKind::kAborted, false},
      {"stopped while the body stalls", "/slow-body", true, FailureKind::kAborted, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request request;
    request.url = url_of(server.url("127.0.0.1", c.path));
    auto start = std::chrono::steady_clock::now();
    if (c.stop) {
      // `start` is captured by value and the lambda turns true 300 ms after it, the same span the
      // other cases give to `total_timeout`.
      request.should_stop = [start] { return std::chrono::steady_clock::now() - start > 300ms; };
    } else {
      request.total_timeout = 300ms;
    }
    Outcome outcome = perform(request);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure->kind, c.kind);
    // Only an expired time-out sets `timed_out`; stopping through `should_stop` must leave it
    // false, although both end the exchange after a similar wait.
    EXPECT_EQ(outcome.failure->timed_out, !c.stop);
    EXPECT_EQ(outcome.head.has_value(), c.head);
    // The server stays silent for 3 s, so finishing within 2 s proves that the client gave up by
    // itself and wasn't released by late data.
    EXPECT_LT(took, 2s);
    if (!c.stop) {
      EXPECT_EQ(outcome.failure->error, "Timeout was reached");
    }
  }
}

TEST(HttpClient, RedirectHopsShareOneTimeOut) {
  // Each hop answers after 150 ms: every hop fits in 400 ms, the chain of five does not.
  LocalServer server([](const ReceivedRequest& r, Connection& c) {
    // The path counts the hops left: `/4` redirects to `/3` and so on down to `/0`, which answers
    // 200. That makes five requests and at least 750 ms of pauses.
    int left = std::stoi(r.target.substr(1));
    c.pause(150ms);
    if (left == 0) {
      c.send(response(200, {}, "done"));
    } else {
      c.send(response(302, {{"Location", "/" + std::to_string(left - 1)}}, ""));
    }
  });
  Request request;
  request.url = url_of(server.url("127.0.0.1", "/4"));
  request.redirects = [](const Url&, const std::vector<std::string>&) { return true; };
  request.total_timeout = 400ms;
  Outcome outcome = perform(request);
  ASSERT_FALSE(outcome.ok());
  EXPECT_TRUE(outcome.failure->timed_out);
  EXPECT_EQ(outcome.failure->error, "Timeout was reached");
  // With a fresh 400 ms for each hop, all five requests would arrive. With one shared limit, the
  // third answer, due no earlier than 450 ms, already comes too late.
  EXPECT_LT(server.requests().size(), 5u);
}

TEST(HttpClient, ConnectionResetMidBodyIsAReadFailure) {
  LocalServer server([](const ReceivedRequest&, Connection& c) {
    // Promises 100 bytes, sends 7 and returns, leaving the body 93 bytes short.
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
  });
  Collected got;
  Request request;
  request.url = url_of(server.url("127.0.0.1", "/"));
  request = collecting(request, got);
  Outcome outcome = perform(request);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.failure->kind, FailureKind::kRead);
  // Bytes received before the break have already gone to `on_body`; the failure doesn't take them
  // back.
  EXPECT_EQ(got.body, "partial");
}

TEST(HttpClient, FollowsRedirectsOnlyThroughThePolicy) {
  LocalServer server([](const ReceivedRequest& r, Connection& c) {
    // Maps a path to the status and `Location` of its answer. Paths not listed, `/landing` among
    // them, get a plain 200, which ends the chain.
    std::map<std::string, std::pair<int, std::string>> routes = {
        {"/303", {303, "/landing"}}, {"/307", {307, "/landing"}},
        {"/302", {302, "/landing"}}, {"/other-host", {302, "//b.test:PORT/landing"}},
        {"/no-location", {302, ""}}, {"/bad-location", {302, "http://[::1/"}},
    };
    auto route = routes.find(r.target);
    if (route == routes.end()) {
      c.send(response(200, {}, "landed"));
      return;
    }
    std::vector<testing::ReceivedHeader> headers;
    std::string location = route->second.second;
    if (auto at = location.find("PORT"); at != std::string::npos) {
      // The port is known only at run time, so it is taken from the request's own `Host` header:
      // everything after the colon replaces the four letters of `PORT`.
      location.replace(at, 4, r.header("host")->substr(r.header("host")->find(':') + 1));
    }
    // An empty entry stands for a redirect that has no `Location` header at all.
    if (!location.empty()) headers.push_back({"Location", location});
    c.send(response(route->second.first, headers, "moved"));
  });
  struct Case {
    const char* name;
    const char* path;
    bool follow;  // what the policy answers
    int status;
    const char* final_path;
    const char* second_method;  // method of the followed request, or nullptr
    bool second_has_body;
    // Covers `Authorization` and `Cookie` together: both survive a redirect on the same host and
    // both are dropped when the host changes.
    bool second_has_auth;
  };
  const Case cases[] = {
      {"303 turns POST into GET", "/303", true, 200, "/landing", "GET", false, true},
      {"307 keeps method and body", "/307", true, 200, "/landing", "POST", true, true},
      {"302 after POST becomes GET", "/302", true, 200, "/landing", "GET", false, true},
      {"other host loses credentials", "/other-host", true, 200, "/landing", "GET", false, false},
      {"policy refuses", "/303", false, 303, "/303", nullptr, false, false},
      {"no location", "/no-location", true, 302, "/no-location", nullptr, false, false},
      {"unparsable location", "/bad-location", true, 302, "/bad-location", nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases have left their requests on the shared server, so this case is judged by the
    // growth from here: one request if the redirect is final, two if it is followed.
    std::size_t before = server.requests().size();
    std::vector<std::vector<std::string>> asked;
    Collected got;
    Request request;
    request.method = "POST";
    request.body = "data";
    request.headers = {
        {"Content-Type", "text/plain"}, {"Authorization", "Bearer t"}, {"Cookie", "a=b"}};
    request.url = url_of(server.url("a.test", c.path));
    request.resolver = loopback_resolver();
    request.redirects = [&](const Url&, const std::vector<std::string>& requested) {
      asked.push_back(requested);
      return c.follow;
    };
    request = collecting(request, got);
    Outcome outcome = perform(request);
    ASSERT_TRUE(outcome.ok()) << outcome.failure->error << " " << outcome.failure->cause;
    EXPECT_EQ(outcome.head->status, c.status);
    EXPECT_EQ(parse_url(outcome.head->url)->path, c.final_path);
    // When the redirect is followed, its own body `moved` must not show up in front of `landed`:
    // only the final response reaches the callbacks.
    EXPECT_EQ(got.body, c.status == 200 ? "landed" : "moved");
    auto requests = server.requests();
    if (!c.second_method) {
      EXPECT_EQ(requests.size(), before + 1);
      continue;
    }
    ASSERT_EQ(requests.size(), before + 2);
    ASSERT_EQ(asked.size(), 1u);
    // At the first redirect the list holds just the starting URL; the target is passed separately
    // and isn't in it yet.
    EXPECT_EQ(asked[0], std::vector<std::string>{request.url.href()});
    const ReceivedRequest& second = requests.back();
    EXPECT_EQ(second.method, c.second_method);
    EXPECT_EQ(second.body, c.second_has_body ? "data" : "");
    // `Content-Type` describes the body, so it has to vanish together with the body when POST
    // turns into GET.
    EXPECT_EQ(second.header("content-type").has_value(), c.second_has_body);
    EXPECT_EQ(second.header("authorization").has_value(), c.second_has_auth);
    EXPECT_EQ(second.header("cookie").has_value(), c.second_has_auth);
  }
}

TEST(HttpClient, WithoutAPolicyARedirectIsTheFinalResponse) {
  LocalServer server([](const ReceivedRequest&, Connection& c) {
    c.send(response(301, {{"Location", "/elsewhere"}}, "moved"));
  });
  Request request;
  request.url = url_of(server.url("127.0.0.1", "/"));
  Outcome outcome = perform(request);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.head->status, 301);
  EXPECT_EQ(outcome.head->header("location"), "/elsewhere");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, ConnectsOnlyToTheAddressesTheResolverGave) {
  LocalServer server(
      [](const ReceivedRequest&, Connection& c) { c.send(response(200, {}, "ok")); });
  struct Case {
    const char* name;
    std::string url;
    Resolver resolver;
    bool reaches;
    const char* cause_part;
  };
  // The rows pair a URL with a resolver. In the third, the host is already an address but the
  // resolver answers with a different one, so literals are held to the resolver's answer as well.
  // The last passes `nullptr`, which makes an empty `Resolver` and so selects the system one.
  const Case cases[] = {
      {"name pinned to the checked address", server.url("named.test", "/"), loopback_resolver(),
       true, ""},
      {"resolver refuses", server.url("named.test", "/"),
       [](const std::string& host) -> base::Result<std::vector<IpAddress>> {
         return base::Error(host + " doesn't resolve to a public address");
       },
       false, "named.test doesn't resolve to a public address"},
      {"address literal other than the answer", server.url("127.0.0.1", "/"),
       [](const std::string&) -> base::Result<std::vector<IpAddress>> {
         return std::vector<IpAddress>{*parse_ip_address("127.0.0.2")};
       },
       false, "refused to connect to 127.0.0.1"},
      {"system resolver", server.url("127.0.0.1", "/"), nullptr, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = server.requests().size();
    Request request;
    request.url = url_of(c.url);
    request.resolver = c.resolver;
    Outcome outcome = perform(request);
    EXPECT_EQ(outcome.ok(), c.reaches);
    // A refused case must add nothing to the count, which shows that the request never got to the
    // server, beyond the reported error.
    EXPECT_EQ(server.requests().size(), before + (c.reaches ? 1 : 0));
    if (!c.reaches) {
      EXPECT_EQ(outcome.failure->kind, FailureKind::kSend);
      // Looks for a part of the text only, so the cause may carry more detail around it.
      EXPECT_NE(outcome.failure->cause.find(c.cause_part), std::string::npos)
          << outcome.failure->cause;
    } else {
      // `Host` must carry the name from the URL, such as `named.test`, and not the address that
      // the connection was pinned to.
      EXPECT_EQ(server.requests().back().header("host"),
                parse_url(c.url)->host + ":" + std::to_string(server.port()));
    }
  }
}

TEST(HttpClient, RefusesSchemesOtherThanHttp) {
  Request request;
  // `url_of` expects this URL to parse, so the refusal has to come from `perform`; no server is
  // needed because nothing may be sent.
  request.url = url_of("ftp://example.test/file");
  Outcome outcome = perform(request);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.failure->kind, FailureKind::kInvalidRequest);
}

}  // namespace
}  // namespace wendro::daemon::http
