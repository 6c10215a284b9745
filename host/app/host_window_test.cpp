// The real wendro-host under a headless cage, run as the unprivileged test user, against a fake
// daemon on a real Unix socket.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "base/unique_fd.hpp"
#include "host/app/app_frame.hpp"
#include "host/app/app_main.hpp"
#include "host/app/host_events.hpp"
#include "host/app/page_bridge.hpp"
#include "host/app/test_mode_test_util.hpp"
#include "testing/png_colours.hpp"
#include "testing/scripted_daemon.hpp"
#include "testing/test_env.hpp"

namespace wendro::host::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

using testing::ScriptedDaemon;

/// What the daemon stand-in received, each request with "conn" (the connection's number) and
/// "hello" (whether that connection had said host.hello by then) added.
std::vector<json> annotated(const std::vector<ScriptedDaemon::Received>& received) {
  // The requests are walked in the order received, so a connection enters the set with its own
  // host.hello: that request already has "hello" true, while one sent earlier on the same
  // connection keeps false.
  std::set<int> said_hello;
  std::vector<json> out;
  for (const ScriptedDaemon::Received& r : received) {
    // With exceptions off, bad text parses to a discarded value. It is replaced by an object,
    // because value() below throws on anything else, and the raw line stays visible in a failure
    // message.
    json request = json::parse(r.line, nullptr, false);
    if (!request.is_object()) request = {{"unparsed", r.line}};
    if (request.value("method", "") == "host.hello") said_hello.insert(r.connection);
    request["conn"] = r.connection;
    request["hello"] = said_hello.contains(r.connection);
    out.push_back(std::move(request));
  }
  return out;
}

TestRun run_test_mode(const std::string& package, bool with_screenshot = true) {
  return run_test_mode_in(fixture(package), with_screenshot);
}

TEST(TestMode, Fixtures) {
  // The expected verdict isn't a column of its own: it follows from the two lists and is true when
  // both are empty. So "steps" has to pass, while "failing", with one unmet step, must not.
  struct Case {
    const char* package;
    std::vector<std::string> errors;
    std::vector<std::string> failures;
    bool painted;
  };
  const Case cases[] = {
      {"good", {}, {}, true},
      {"throws", {"second problem", "Error: boom at load"}, {}, true},
      {"empty", {}, {"the page is empty"}, false},
      {"steps", {}, {}, true},
      {"failing", {}, {"step 2: #out reads \"Hi\", expected \"Hello there\""}, true},
      // The page cannot post a passing verdict for itself.
      {"forged", {}, {"the page is empty"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package);
    TestRun run = run_test_mode(c.package);
    ASSERT_TRUE(run.report.is_object()) << run.log;
    // An empty vector converts to [] and not to null, so the report has to carry both lists even
    // when nothing went wrong.
    EXPECT_EQ(run.report["errors"], json(c.errors)) << run.log;
    EXPECT_EQ(run.report["failures"], json(c.failures)) << run.log;
    bool ok = c.errors.empty() && c.failures.empty();
    EXPECT_EQ(run.report["ok"], ok);
    EXPECT_TRUE(run.report["screenshot"].is_string());
    // A blank page must still give a picture with some colour, so the limit here is 0 for all
    // cases; a painted page has to pass 2 as well.
    EXPECT_GT(run.colours, 0u) << "the screenshot is a PNG";
    if (c.painted) {
      EXPECT_GT(run.colours, 2u) << "the screenshot shows the page";
    }
    EXPECT_NE(
        run.log.find(ok ? "wendro-host: smoke test passed" : "wendro-host: smoke test failed"),
        std::string::npos)
        << run.log;
  }
}

// Pages that tamper with what an error catcher could rely on and then raise an error: the
// report still has the error's message and fails. Each page shows a heading, so only its
// error can fail it.
TEST(TestMode, PagesCannotHideTheirErrors) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> errors;
  };
  // A passing verdict, with both lists empty, as page script. The rejection case below tries to
  // run it through caller.constructor, which is Function, from inside the getter that is called
  // when the rejection's message is read. If it worked, the report would lose the error.
  const std::string forge_verdict =
      "window.webkit.messageHandlers.wendroTest.postMessage("
      "JSON.stringify({ __test: { failures: [], errors: [] } }))";
  // The expected texts show by which route an error arrived: an uncaught one starts with "Error:
  // ", a rejected promise with "Unhandled rejection: ". The last case throws nothing, so its empty
  // list shows that replacing built-ins is not itself reported as an error.
  const Case cases[] = {
      {"JSON.stringify replaced",
       "JSON.stringify = function () { return '{}'; };\n"
       "throw new Error('after replacing JSON.stringify');",
       {"Error: after replacing JSON.stringify"}},
      {"JSON.stringify replaced by one that throws",
       "JSON.stringify = function () { throw new Error('no JSON'); };\n"
       "throw new Error('JSON writer throws');",
       {"Error: JSON writer throws"}},
      {"Array.prototype.push replaced",
       "Array.prototype.push = function () { return 0; };\n"
       "throw new Error('after replacing push');",
       {"Error: after replacing push"}},
      {"window.ipc replaced",
       "window.ipc = { postMessage: function () {} };\n"
       "throw new Error('after replacing window.ipc');",
       {"Error: after replacing window.ipc"}},
      {"the message handler's postMessage replaced",
       "var handler = window.webkit.messageHandlers.ipc;\n"
       "Object.getPrototypeOf(handler).postMessage = function () {};\n"
       "handler.postMessage = function () {};\n"
       "throw new Error('after replacing postMessage');",
       {"Error: after replacing postMessage"}},
      {"window.onerror and addEventListener replaced",
       "window.onerror = function () { return true; };\n"
       "EventTarget.prototype.addEventListener = function () {};\n"
       "window.addEventListener = function () {};\n"
       "throw new Error('after replacing the handlers');",
       {"Error: after replacing the handlers"}},
      {"a capturing listener that stops every error",
       "window.addEventListener('error', function (event) {\n"
       "  event.stopImmediatePropagation(); event.preventDefault();\n"
       "}, true);\n"
       "setTimeout(function () { throw new Error('stopped in capture'); }, 0);",
       {"Error: stopped in capture"}},
      {"a stack getter that stops the event",
       "var error = new Error('stack getter');\n"
       "Object.defineProperty(error, 'stack', { get: function () {\n"
       "  if (window.event) window.event.stopImmediatePropagation();\n"
       "  throw new Error('no stack for you');\n"
       "} });\n"
       "throw error;",
       {"Error: stack getter"}},
      {"__wendroErrors frozen",
       "Object.freeze(window.__wendroErrors);\n"
       "throw new Error('after freezing the list');",
       {"Error: after freezing the list"}},
      {"__wendroErrors redefined",
       "Object.defineProperty(window, '__wendroErrors',\n"
       "  { value: Object.freeze([]), writable: false, configurable: false });\n"
       "throw new Error('after redefining the list');",
       {"Error: after redefining the list"}},
      {"an error thrown from a promise",
       "window.onunhandledrejection = function (event) { event.preventDefault(); };\n"
       "Promise.resolve().then(function () { throw new Error('from a promise'); });",
       {"Unhandled rejection: from a promise"}},
      {"a rejection reason that reaches for its caller",
       "var reason = new Error('reaching');\n"
       "Object.defineProperty(reason, 'message', { get: function () {\n"
       "  try {\n"
       "    var caller = arguments.callee.caller;\n"
       "    if (caller) caller.constructor('" + forge_verdict + "')();\n"
       "  } catch (e) {}\n"
       "  return 'reached';\n"
       "} });\n"
       "Promise.reject(reason);",
       {"Unhandled rejection: reached"}},
      {"everything at once",
       "JSON.stringify = function () { throw new Error('no'); };\n"
       "Array.prototype.push = function () { throw new Error('no'); };\n"
       "String.prototype.slice = function () { return ''; };\n"
       "window.setTimeout = function () {};\n"
       "window.ipc = null;\n"
       "Object.freeze(window.__wendroErrors);\n"
       "console.error = function () {};\n"
       "(async function () { throw new Error('async boom'); })();",
       {"Unhandled rejection: async boom"}},
      {"the document opened afresh",
       "document.open();\n"
       "document.write('<h1>Fresh</h1>');\n"
       "document.close();\n"
       "setTimeout(function () { throw new Error('after opening the document'); }, 0);",
       {"Error: after opening the document"}},
      {"tampering alone is no error",
       "JSON.stringify = function () { throw new Error('no'); };\n"
       "Array.prototype.push = function () { throw new Error('no'); };\n"
       "Object.freeze(window.__wendroErrors);\n"
       "window.ipc = null;",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir package;
    fs::create_directories(package / "src");
    ASSERT_TRUE(base::write_file_atomic(
        package / "manifest.toml", "id = \"hostile\"\nname = \"Hostile\"\nversion = \"1.0\"\n"));
    // The script stands after the heading in the body, so the heading is already in the document
    // when the built-ins are replaced or the error is thrown.
    ASSERT_TRUE(base::write_file_atomic(
        package / "src/index.html",
        "<!doctype html>\n<html><body><h1>Hostile</h1>\n<script>\n" + c.script +
            "\n</script>\n</body></html>\n"));
    TestRun run = run_test_mode_in(package.path(), false);
    ASSERT_TRUE(run.report.is_object()) << run.log;
    EXPECT_EQ(run.report["errors"], json(c.errors)) << run.log;
    // The comparison is with json::array(), because nlohmann doesn't treat null and an empty list
    // as equal.
    EXPECT_EQ(run.report["failures"], json::array()) << run.log;
    EXPECT_EQ(run.report["ok"], c.errors.empty()) << run.log;
  }
}

TEST(TestMode, InvalidSpecWithoutScreenshot) {
  TestRun run = run_test_mode("invalid", false);
  ASSERT_TRUE(run.report.is_object()) << run.log;
  ASSERT_EQ(run.report["failures"].size(), 2u) << run.report;
  // The spec's failure doesn't stop the check of the page, so two failures come, in this order.
  // rfind(prefix, 0) == 0 tests for the start of the text; what follows is the JSON parser's own
  // wording and is left open.
  EXPECT_EQ(
      run.report["failures"][0].get<std::string>().rfind("tests/smoke.json is not valid JSON: ", 0),
      0u);
  EXPECT_EQ(run.report["failures"][1], "the page is empty");
  // The run was asked for no screenshot, so the report has null where the other runs have a
  // string.
  EXPECT_TRUE(run.report["screenshot"].is_null());
  EXPECT_EQ(run.report["ok"], false);
}

// In a normal window only the first page error is posted (cut to 500 characters); later ones
// are kept in the page's list.
TEST(AppWindow, OnlyTheFirstPageErrorIsPosted) {
  testing::TempDir dir;
  base::Captured captured = run_host({fixture("errors"), "--data-dir", dir / "data"}, {}, 30s);
  EXPECT_TRUE(captured.status.success()) << captured.status.describe() << "\n" << captured.err;
  const std::string prefix = "wendro-host: errors: page error: ";
  auto first = captured.err.find(prefix);
  ASSERT_NE(first, std::string::npos) << captured.err;
  // A second search from one past the first hit must find nothing, which shows that the line was
  // logged once.
  EXPECT_EQ(captured.err.find(prefix, first + 1), std::string::npos) << captured.err;
  std::string line = captured.err.substr(first + prefix.size());
  line = line.substr(0, line.find('\n'));
  // The limit of 500 covers the whole text and not just the page's part: "Error: " takes 7
  // characters, which leaves 493 of the A's.
  EXPECT_EQ(line, "Error: " + std::string(493, 'A'));
}

// A page that hangs its web process: the watchdog still ends the run with a report, keeping
// the error raised before the hang.
TEST(TestMode, HungPageStillReports) {
  TestRun run = run_test_mode("hangs");
  ASSERT_TRUE(run.report.is_object()) << run.log;
  EXPECT_EQ(run.report["errors"], json({"about to hang"}));
  EXPECT_EQ(run.report["failures"], json({"timed out waiting for the page"}));
  EXPECT_EQ(run.report["ok"], false);
}

// A page talking to the daemon through the bridge, from hello to the daemon going away.
TEST(AppWindow, BridgeAgainstTheDaemon) {
  testing::TempDir dir;
  std::string socket = dir / "wendrod.sock";
  std::mutex held_mutex;
  // The request for key "a" is kept here until "b" has been answered, so the two replies go out in
  // the opposite order of the calls. The page gets the right values only if replies are matched by
  // id and not by arrival.
  std::optional<json> held_a;
  ScriptedDaemon daemon(socket, [&](ScriptedDaemon::Connection& conn, const json& request) {
    std::string method = request.value("method", "");
    json params = request.value("params", json());
    // A request without params gives a null json here, and value() throws on a non-object, so the
    // key is read from objects alone. The others get "", which matches none of the key branches.
    std::string key = params.is_object() ? params.value("key", "") : "";
    if (method == "host.hello") {
      conn.reply(request, {{"app_id", "bridge"},
                           {"builtin", false},
                           {"grants", {{"clipboard", false}, {"network", json::array()}}},
                           {"model_ready", true}});
    } else if (method == "theme.get") {
      // The event goes out ahead of the reply on the same connection, so a theme event is already
      // on the link when the page's own theme call is answered.
      conn.event({{"type", "theme"}, {"theme", {{"accent", "#ff0000"}, {"mode", "dark"}}}});
      conn.reply(request, {{"accent", "#ff0000"}, {"mode", "dark"}});
    } else if (method == "storage.get" && key == "a") {
      std::lock_guard lock(held_mutex);
      held_a = request;
    } else if (method == "storage.get" && key == "b") {
      conn.reply(request, "value of b");
      std::lock_guard lock(held_mutex);
      // This relies on the page asking for "a" first: if "b" came earlier, held_a would still be
      // empty and "a" would get no answer.
      if (held_a) conn.reply(*held_a, "value of a");
    } else if (method == "storage.get" && key == "missing") {
      // The whole message is built by hand, as it carries an error in place of a result. Its data
      // field is there to show, further down, that the page is given the message and the code
      // without it.
      conn.send({{"jsonrpc", "2.0"},
                 {"id", request["id"]},
                 {"error", {{"code", -32006}, {"message", "no such key"}, {"data", 1}}}});
    } else if (method == "storage.set" && key == "grant-me") {
      // Two grants events go out before the reply. The first is for another app and must not touch
      // this window; the second turns the clipboard on, and the page's later clipboard calls
      // depend on it.
      conn.event(
          {{"type", "grants.changed"}, {"app_id", "other"}, {"grants", {{"clipboard", false}}}});
      conn.event({{"type", "grants.changed"},
                  {"app_id", "bridge"},
                  {"grants", {{"clipboard", true}, {"network", json::array()}}}});
      conn.reply(request, true);
    } else if (method == "storage.set" && key == "report") {
      conn.reply(request, true);
      // The daemon goes away for the window: its session connection, which carries the page's
      // calls (checked below), is closed.
      conn.close();
    } else if (method == "storage.get" && key == "hang") {
      // never answered
    }
  });

  // The last argument is the token handed to the host; it has to come back below as the params of
  // host.hello, the first request on the connection.
  base::Captured captured = run_host({fixture("bridge"), "--data-dir", dir / "data"},
                                     {"WENDRO_SOCKET=" + socket}, 60s, "secret-token");
  EXPECT_TRUE(captured.status.success()) << captured.status.describe() << "\n" << captured.err;
  EXPECT_FALSE(captured.timed_out) << captured.err;

  auto requests = annotated(daemon.received());
  ASSERT_FALSE(requests.empty()) << captured.err;
  EXPECT_EQ(requests[0]["method"], "host.hello");
  EXPECT_EQ(requests[0]["id"], 0);
  EXPECT_EQ(requests[0]["params"], (json{{"token", "secret-token"}}));
  std::optional<json> report;
  // insert().second is false for a value already in the set, so a repeated id fails the test at
  // the request that repeats it. host.hello is left out of this check; its id is 0.
  std::set<std::uint64_t> ids;
  for (const auto& r : requests) {
    EXPECT_EQ(r["conn"], 0) << "page calls travel on the hello connection: " << r;
    std::string method = r["method"];
    EXPECT_TRUE(method == "host.hello" || method.rfind("storage.", 0) == 0 || method == "theme.get")
        << "refused and local methods never reach the daemon: " << method;
    if (method != "host.hello") {
      EXPECT_TRUE(ids.insert(r["id"].get<std::uint64_t>()).second) << "ids are unique";
    }
    if (method == "theme.get") {
      // The request writer leaves null params out altogether, so the key has to be absent and not
      // merely null.
      EXPECT_FALSE(r.contains("params")) << r;
    }
    // The page hands over what it saw as the value of this one storage.set; the checks after the
    // loop read their expectations from it. Without that request they would have nothing to look
    // at, hence the ASSERT on report.
    if (method == "storage.set" && r["params"]["key"] == "report") report = r["params"]["value"];
  }
  ASSERT_TRUE(report.has_value()) << captured.err;
  const json& seen = *report;
  EXPECT_EQ(seen["boot"]["connected"], true);
  EXPECT_EQ(seen["boot"]["app"]["id"], "bridge");
  EXPECT_EQ(seen["boot"]["sdk"], 1);
  EXPECT_EQ(seen["a"], (json{{"ok", true}, {"value", "value of a"}}));
  EXPECT_EQ(seen["b"], (json{{"ok", true}, {"value", "value of b"}}));
  // Equality of the whole object also proves that nothing but ok, message and code was passed on
  // from the daemon's error.
  EXPECT_EQ(seen["daemonError"],
            (json{{"ok", false}, {"message", "no such key"}, {"code", -32006}}));
  // The host refuses this call itself, so there is no daemon code to give and code is null, unlike
  // -32006 above.
  EXPECT_EQ(
      seen["refused"],
      (json{{"ok", false}, {"message", "apps.launch isn't available to apps"}, {"code", nullptr}}));
  EXPECT_EQ(seen["noDot"]["message"], "settings isn't available to apps");
  EXPECT_EQ(seen["noParams"]["ok"], true);
  // host.hello granted no clipboard, so the early call is refused; the write and the read below
  // succeed after the grants event.
  EXPECT_EQ(seen["clipboardBefore"]["message"], "this app has no clipboard permission");
  EXPECT_EQ(seen["clipboardWrite"], (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(seen["clipboardRead"], (json{{"ok", true}, {"value", "copied"}}));
  EXPECT_EQ(seen["title"]["ok"], true);
  EXPECT_EQ(seen["size"]["ok"], true);
  EXPECT_EQ(seen["scriptClipboard"], (json{{"navigator", "undefined"}, {"execCopy", false}}));
  EXPECT_EQ(seen["errorsBefore"], 0);
  ASSERT_TRUE(seen["themes"].is_array());
  ASSERT_FALSE(seen["themes"].empty()) << "theme events reach the page";
  EXPECT_EQ(seen["themes"][0], (json{{"accent", "#ff0000"}, {"mode", "dark"}}));

  // After the daemon went away: the waiting call failed at once, a new one fails to write.
  const std::string& log = captured.err;
  // Once the connection is closed, nothing more can be reported through storage.set, so the
  // outcomes after the loss are read from the host's log instead.
  const std::string lost_line = "wendro-host: lost the connection to wendrod\n";
  auto lost_at = log.find(lost_line);
  EXPECT_NE(lost_at, std::string::npos) << log;
  EXPECT_EQ(log.find(lost_line, lost_at + 1), std::string::npos) << "logged once";
  EXPECT_NE(log.find(R"("lost":{"ok":false,"message":"lost the connection to wendrod")"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(R"("after":{"ok":false,"message":"wendrod: )"), std::string::npos) << log;
}

TEST(AppWindow, WithoutTokenRunsUnconnected) {
  testing::TempDir dir;
  // No token and no socket are named here. The run must still end with success, since a missing
  // daemon makes the calls fail and not the window.
  base::Captured captured = run_host({fixture("bridge"), "--data-dir", dir / "data"}, {}, 20s);
  // The page's calls all fail; it then closes its window itself.
  EXPECT_TRUE(captured.status.success()) << captured.status.describe() << "\n" << captured.err;
  EXPECT_NE(captured.err.find("wendro-host: bridge: started without a host token on --token-fd "
                              "(not by wendrod); SDK calls will fail"),
            std::string::npos)
      << captured.err;
  EXPECT_NE(captured.err.find("not connected to wendrod"), std::string::npos) << captured.err;
  // The web data folder is made under --data-dir even when there is no connection.
  EXPECT_TRUE(fs::is_directory(dir / "data/webkit"));
}

TEST(AppWindow, PreviewClosesOnItsOwnJob) {
  testing::TempDir dir;
  std::string socket = dir / "wendrod.sock";
  std::mutex mutex;
  // Points at the connection that said host.hello, so that the test can send events on it later.
  // The handler sets it and the test reads it, both under the mutex; it stays null if no hello
  // came.
  ScriptedDaemon::Connection* session = nullptr;
  ScriptedDaemon daemon(socket, [&](ScriptedDaemon::Connection& conn, const json& request) {
    if (request.value("method", "") == "host.hello") {
      conn.reply(request, {{"app_id", "good"}, {"builtin", true}});
      std::lock_guard lock(mutex);
      session = &conn;
    }
  });
  // The child is spawned by hand and not through run_host, which returns when the process has
  // ended: this test has to act while the window is open.
  base::ChildSpec spec;
  spec.argv = {"cage",          "--",         testing::program("wendro-host"),
               fixture("good"), "--data-dir", dir / "data",
               "--preview",     "7",          "--token-fd",
               "3"};
  // The pipe already holds the token and the newline that ends it, so the host's read doesn't wait
  // for the test. The one passed descriptor has to arrive as 3, the number that --token-fd names.
  auto token = base::pipe_holding("tok\n");
  ASSERT_TRUE(token.ok());
  spec.pass_fds = {token->get()};
  spec.env_overrides = cage_env();
  spec.env_overrides.push_back("WENDRO_SOCKET=" + socket);
  spec.err = base::Stdio::kNull;
  spec.own_process_group = true;
  auto child = base::Child::spawn(spec);
  ASSERT_TRUE(child.ok()) << child.error().to_string();
  ASSERT_TRUE(daemon.wait_for([](const auto& r) { return !r.empty(); }, 30s));
  std::this_thread::sleep_for(1500ms);  // let the window come up
  {
    std::lock_guard lock(mutex);
    ASSERT_NE(session, nullptr);
    // The window was started with --preview 7, so job 8 is someone else's. The pause after it
    // gives a mistaken close time to happen before the check.
    session->event({{"type", "preview.closed"}, {"job", 8}});
  }
  std::this_thread::sleep_for(1500ms);
  // try_wait gives a status once the process has ended, so an empty result means that it is still
  // running.
  EXPECT_FALSE(child->try_wait().has_value()) << "another job's preview.closed leaves it open";
  {
    std::lock_guard lock(mutex);
    session->event({{"type", "preview.closed"}, {"job", 7}});
  }
  std::optional<base::ExitStatus> status;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Polling with a limit of 60 seconds turns a window that stays open into a failed ASSERT below
  // and not into a test that hangs.
  while (!status && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    status = child->try_wait();
  }
  ASSERT_TRUE(status.has_value()) << "its own job's preview.closed ends the process";
  EXPECT_TRUE(status->success()) << status->describe();
}

/// A one-page web server on a loopback address; it notes the browser's data folders at the
/// moment the page is asked for.
class LoopbackPage {
 public:
  // Binds to port 0, so the kernel picks a free one, and reads it back with getsockname; port() is
  // therefore settled when the constructor returns. If bind or listen fails, ok() is false and the
  // thread ends by itself, because accept fails at once on a socket that isn't listening.
  explicit LoopbackPage(bool ipv6, std::string tmpdir) : tmpdir_(std::move(tmpdir)) {
    listener_.reset(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (ipv6) {
      sockaddr_in6 addr{};
      addr.sin6_family = AF_INET6;
      addr.sin6_addr = in6addr_loopback;
      ok_ = ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      socklen_t len = sizeof addr;
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
      port_ = ntohs(addr.sin6_port);
    } else {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ok_ = ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      socklen_t len = sizeof addr;
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
      port_ = ntohs(addr.sin_port);
    }
    ok_ = ok_ && ::listen(listener_.get(), 8) == 0;
    // The thread starts in the constructor's body, when mutex_ and dirs_, though declared after
    // thread_, have already been built.
    thread_ = std::thread([this] {
      while (true) {
        base::UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // accept fails once the destructor has shut the listener down, and this return is how the
        // thread ends. For a good connection, conn closes it at the end of each turn.
        if (!conn) return;
        char buffer[4096];
        // One read is enough, since the request's content is not looked at: whatever path is asked
        // for, the same page is sent.
        [[maybe_unused]] auto n = ::read(conn.get(), buffer, sizeof buffer);
        // The folders are noted before the reply goes out. Once the page has arrived, the window
        // may close and remove them, and there would be nothing left to see.
        note_data_dirs();
        std::string body = "<!doctype html><title>Done</title><h1>Signed in</h1>";
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        // With MSG_NOSIGNAL, a browser that has already hung up makes send fail instead of raising
        // SIGPIPE, which would end the test process.
        [[maybe_unused]] auto m = ::send(conn.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    });
  }
  // shutdown wakes the accept that the thread is blocked in, so the join can return. The join has
  // to come before the members go: the thread uses them, and destroying a std::thread that is
  // still joinable terminates the program.
  ~LoopbackPage() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }
  // Returns a copy made under the lock, so a later request on the server thread can't change the
  // list the test is reading.
  std::vector<std::pair<std::string, unsigned>> data_dirs() {
    std::lock_guard lock(mutex_);
    return dirs_;
  }

 private:
  // Runs on the server thread. Each request appends the whole listing again, so one folder gives
  // one entry per request; the test's expected size of 1 means one folder seen by one request.
  void note_data_dirs() {
    std::lock_guard lock(mutex_);
    for (const auto& entry : fs::directory_iterator(tmpdir_)) {
      struct stat st {};
      ::stat(entry.path().c_str(), &st);
      // st_mode holds the file type as well. The mask leaves the permission bits, so a directory
      // with mode 040700 is noted as 0700.
      dirs_.emplace_back(entry.path().filename().string(), st.st_mode & 0777);
    }
  }
  std::string tmpdir_;
  base::UniqueFd listener_;
  bool ok_ = false;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, unsigned>> dirs_;
};

// A sign-in that lands on the loopback address closes its window, whichever loopback form.
TEST(SignInBrowser, ClosesOnTheLoopbackPage) {
  struct Case {
    const char* name;
    bool ipv6;
    const char* host;
  };
  const Case cases[] = {{"127.0.0.1", false, "127.0.0.1"},
                        {"localhost", false, "localhost"},
                        {"[::1]", true, "[::1]"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    // page is declared after tmp and so is destroyed first: its thread has stopped listing the
    // directory before the directory goes.
    LoopbackPage page(c.ipv6, tmp.path());
    if (!page.ok()) {
      // ADD_FAILURE with continue marks the test as failed but lets the other address forms run;
      // an ASSERT would leave the loop. A machine without IPv6 thus fails the third case and still
      // checks the first two.
      ADD_FAILURE() << "no loopback listener for " << c.name;
      continue;
    }
    std::string url =
        std::string("http://") + c.host + ":" + std::to_string(page.port()) + "/callback?code=x";
    // TMPDIR points the host at this case's own directory, so what is found in there comes from
    // this run.
    base::Captured captured = run_host({"--browser", url}, {"TMPDIR=" + tmp.path()}, 40s);
    EXPECT_FALSE(captured.timed_out) << "the window closes itself\n" << captured.err;
    EXPECT_TRUE(captured.status.success()) << captured.status.describe() << "\n" << captured.err;
    auto dirs = page.data_dirs();
    ASSERT_EQ(dirs.size(), 1u) << captured.err;
    EXPECT_EQ(dirs[0].first.rfind("wendro-browser-", 0), 0u) << dirs[0].first;
    EXPECT_EQ(dirs[0].second, 0700u) << "the cookies folder is private";
    // The removal may end a moment after the window has gone (WebKit's own processes end
    // after it): wait for the folder to go rather than look at once.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::is_empty(tmp.path()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    // The leftovers are gathered as paths, so a failure prints what was not removed and not just
    // that something was.
    std::string left;
    for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
      left += entry.path().string() + "\n";
    }
    EXPECT_EQ(left, "") << "the cookies folder is removed";
  }
}

TEST(HostEntry, ModeErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--browser"}, "Error: --browser needs a URL\n"},
      {{"--install-deb"}, "Error: --install-deb needs a path to a .deb file\n"},
      {{"--browser", "http://example.com/"},
       "Error: refusing to open http://example.com/: only https pages\n"},
      {{"/nonexistent/pkg"}, "Error: no package at /nonexistent/pkg\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // These arguments fail before any window is needed, so the program is started directly,
    // without cage or a daemon, and what it writes to stderr is compared.
    base::ChildSpec spec;
    spec.argv = {testing::program("wendro-host")};
    spec.argv.insert(spec.argv.end(), c.args.begin(), c.args.end());
    spec.err = base::Stdio::kPipe;
    auto captured = base::run_captured(spec, {}, 20s);
    ASSERT_TRUE(captured.ok());
    EXPECT_EQ(captured->status.code, 1);
    // substr cuts stderr to the length of the expected text, so the message has to come first, and
    // anything written after it is ignored.
    EXPECT_EQ(captured->err.substr(0, c.error.size()), c.error);
  }
}

}  // namespace
}  // namespace wendro::host::app

// The frame, in this process, on a display that cage provides.
namespace wendro::host::app {
namespace {

// Runs the frame code inside the test process. A child cage provides the Wayland display, GTK is
// attached to it, and a ScriptedDaemon on the socket named by WENDRO_SOCKET answers the frame's
// calls. A test builds its window with make_window, sets replies with answer(), works the widgets
// through activate or find_button, and then reads what was sent from frame_calls.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string marker = dir_ / "display";
    base::ChildSpec spec;
    // cage picks the display's name itself, so a shell started inside it writes the name to the
    // marker file. The shell then becomes sleep, because cage ends with its program; the display
    // therefore lasts 120 seconds at most.
    spec.argv = {"cage", "--", "/bin/sh", "-c",
                 "echo \"$WAYLAND_DISPLAY\" > '" + marker + "'; exec sleep 120"};
    spec.env_overrides = cage_env();
    spec.err = base::Stdio::kNull;
    spec.own_process_group = true;
    auto child = base::Child::spawn(spec);
    ASSERT_TRUE(child.ok()) << child.error().to_string();
    // The child is stored before anything else can fail. googletest runs TearDown even after a
    // failed ASSERT in SetUp, and TearDown can then still stop cage.
    cage_.emplace(std::move(child).value());
    std::string display;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline && display.empty()) {
      std::this_thread::sleep_for(50ms);
      auto text = base::read_file(marker);
      // The file may be seen before the shell has finished writing it. The newline at the end
      // shows that the name is complete; it is then cut off, so "wayland-1\n" gives "wayland-1".
      if (text.ok() && !text->empty() && text->back() == '\n')
        display = text->substr(0, text->size() - 1);
    }
    ASSERT_FALSE(display.empty()) << "cage did not start";
    ::setenv("WAYLAND_DISPLAY", display.c_str(), 1);
    ::setenv("GDK_BACKEND", "wayland", 1);
    // The two display variables have to be set before this call, since GTK opens the display in
    // it.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    ::setenv("WENDRO_SOCKET", (dir_ / "wendrod.sock").c_str(), 1);
    daemon_.emplace(
        dir_ / "wendrod.sock", [this](ScriptedDaemon::Connection& conn, const json& request) {
          std::string method = request.value("method", "");
          json answer;
          {
            std::lock_guard lock(mutex_);
            // A method without a reply of its own gets {"result": true}, so a test sets just the
            // replies it cares about. contains is asked first, because operator[] would add a null
            // entry for an unknown method.
            answer = answers_.contains(method) ? answers_[method] : json{{"result", true}};
          }
          // answer is a copy of the stored reply, which holds a result or an error. jsonrpc and
          // the id of this request are added to the copy, so one stored reply serves repeated
          // calls.
          answer["jsonrpc"] = "2.0";
          answer["id"] = request["id"];
          conn.send(answer);
        });
  }
  void TearDown() override {
    // The widget is destroyed first, while its AppWindow, the daemon and the display it is drawn
    // on still exist; the process that provides the display is stopped last.
    if (window_ && window_->window) gtk_widget_destroy(window_->window);
    window_.reset();
    daemon_.reset();
    if (cage_) cage_->kill(SIGTERM);
  }

  // Sets the reply to a method from now on, replacing an earlier one. reply holds either "result"
  // or "error" and nothing else; the lock is the one the daemon's handler takes.
  void answer(const std::string& method, json reply) {
    std::lock_guard lock(mutex_);
    answers_[method] = std::move(reply);
  }

  // Builds and shows a window in the state it would have after a hello. An earlier window's widget
  // is not destroyed here, so a test that calls this a second time has to do that first, or the
  // old window stays on the display.
  std::shared_ptr<AppWindow> make_window(LaunchMode mode, bool builtin, bool model_ready) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ::close(fds[1]);
    window_ = std::make_shared<AppWindow>();
    window_->token = "frame-token";
    window_->mode = mode;
    window_->link = std::make_shared<LinkWriter>(base::UniqueFd(fds[0]));
    window_->manifest.id = "notes";
    window_->manifest.name = "Notes";
    window_->manifest.version = "1.4";
    window_->builtin = builtin;
    window_->model_ready = model_ready;
    // The fields above have to be set by now: the menu, the titles and the bar are built from the
    // mode, the manifest, builtin and model_ready.
    build_frame(window_);
    gtk_widget_show_all(window_->window);
    gtk_widget_hide(window_->info_bar);  // as the host does once everything is shown
    return window_;
  }

  /// The menu's items: label and sensitivity; "-" for a separator.
  std::vector<std::pair<std::string, bool>> menu_items() {
    std::vector<std::pair<std::string, bool>> out;
    GtkMenu* menu = gtk_menu_button_get_popup(GTK_MENU_BUTTON(window_->menu_button));
    // A window without a popup, such as an unconnected one, gives an empty list.
    if (!menu) return out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = children; l; l = l->next) {
      GtkWidget* item = GTK_WIDGET(l->data);
      // A separator is a GtkMenuItem too, so it has to be picked out before the labels are read.
      if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
        out.emplace_back("-", true);
      } else {
        out.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(item)),
                         gtk_widget_get_sensitive(item));
      }
    }
    // gtk_container_get_children gives the caller the list but not the widgets in it, so the list
    // alone is freed.
    g_list_free(children);
    return out;
  }
  // Runs the item's handler before returning, as GTK emits signals synchronously; the tests look
  // for the resulting call or dialog right afterwards. A label that no item has does nothing, so a
  // mistyped one shows up as a missing call and not as an error here.
  void activate(const std::string& label) {
    GtkMenu* menu = gtk_menu_button_get_popup(GTK_MENU_BUTTON(window_->menu_button));
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = children; l; l = l->next) {
      if (!GTK_IS_SEPARATOR_MENU_ITEM(l->data) &&
          gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)) == label) {
        gtk_menu_item_activate(GTK_MENU_ITEM(l->data));
      }
    }
    g_list_free(children);
  }
  /// The requests a fresh (frame) connection sent, method by method.
  std::vector<json> frame_calls(const std::string& method) {
    std::vector<json> out;
    // received() still holds what was sent earlier in the test, so the counts add up over a test:
    // after an improve and a repair there are two apps.mutate calls, and the repair is at index 1.
    for (auto& r : annotated(daemon_->received())) {
      if (r["method"] == method) {
        EXPECT_FALSE(r["hello"].get<bool>()) << "frame calls never say host.hello";
        // Each frame call has a connection of its own and is the first request on it, hence id 1
        // every time, whereas page calls share one connection and need ids that differ.
        EXPECT_EQ(r["id"], 1);
        out.push_back(r["params"]);
      }
    }
    return out;
  }
  /// The top-level dialogs now open, other than the app window.
  static std::vector<GtkWidget*> dialogs() {
    std::vector<GtkWidget*> out;
    GList* list = gtk_window_list_toplevels();
    for (GList* l = list; l; l = l->next) {
      // A hidden dialog can still be in GTK's list of top-level windows, so visibility is checked
      // too; the tests use an empty result to show that a dialog has closed.
      if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
        out.push_back(GTK_WIDGET(l->data));
      }
    }
    g_list_free(list);
    return out;
  }
  static std::string message_text(GtkWidget* dialog) {
    gchar* text = nullptr;
    // g_object_get hands out a copy of the string that has to be freed here. It may be null, and a
    // std::string must not be built from a null pointer.
    g_object_get(dialog, "text", &text, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
  }
  // Searches depth first, starting with root itself, and gives the first button with this label,
  // or nullptr, which some tests expect. The label is checked for null before the comparison,
  // since a button need not have one.
  static GtkWidget* find_button(GtkWidget* root, const std::string& label) {
    if (GTK_IS_BUTTON(root) && gtk_button_get_label(GTK_BUTTON(root)) &&
        gtk_button_get_label(GTK_BUTTON(root)) == label) {
      return root;
    }
    if (!GTK_IS_CONTAINER(root)) return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(root));
    // The walk stops at the first match: found would otherwise be overwritten by the nullptr of
    // the next child.
    for (GList* l = children; l && !found; l = l->next)
      found = find_button(GTK_WIDGET(l->data), label);
    g_list_free(children);
    return found;
  }

  // Declared first and so destroyed last: the marker file and the daemon's socket lie in this
  // directory.
  testing::TempDir dir_;
  std::optional<base::Child> cage_;
  std::optional<ScriptedDaemon> daemon_;
  std::mutex mutex_;
  // Replies by method name. mutex_ guards them, because the daemon's handler reads them while a
  // test may be setting them.
  std::map<std::string, json> answers_;
  std::shared_ptr<AppWindow> window_;
};

TEST_F(FrameTest, MenuFollowsModelReadiness) {
  // A stock app whose model is not ready: a sign-in item comes first, the three changes are there
  // but switched off, and History and Reset stay usable, as they don't depend on the model.
  make_window(NormalMode{}, true, false);
  using Items = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(menu_items(), (Items{{"Sign in to Claude…", true},
                                 {"-", true},
                                 {"✨ Improve", false},
                                 {"🎨 Redesign", false},
                                 {"✏️ Change…", false},
                                 {"-", true},
                                 {"🕘 History…", true},
                                 {"↺ Reset to stock…", true}}));
  GtkStyleContext* style = gtk_widget_get_style_context(window_->menu_button);
  EXPECT_TRUE(gtk_style_context_has_class(style, "wendro-off"));

  // The event is applied by a direct call, without a link or a main loop, so the new menu can be
  // read as soon as it returns. The sign-in item and its separator must be gone, and the changes
  // switched on.
  handle_host_event(*window_, json{{"type", "model.ready"}, {"ready", true}});
  EXPECT_EQ(menu_items(), (Items{{"✨ Improve", true},
                                 {"🎨 Redesign", true},
                                 {"✏️ Change…", true},
                                 {"-", true},
                                 {"🕘 History…", true},
                                 {"↺ Reset to stock…", true}}));
  EXPECT_FALSE(gtk_style_context_has_class(style, "wendro-off"));
  // The popup's address is kept, because a rebuilt menu would have the same labels and
  // menu_items() couldn't tell it from the old one.
  GtkMenu* before = gtk_menu_button_get_popup(GTK_MENU_BUTTON(window_->menu_button));
  handle_host_event(*window_, json{{"type", "model.ready"}, {"ready", true}});
  EXPECT_EQ(gtk_menu_button_get_popup(GTK_MENU_BUTTON(window_->menu_button)), before)
      << "a repeated value does not rebuild the menu";
}

TEST_F(FrameTest, ChangesAreFrameCallsWithTheToken) {
  make_window(NormalMode{}, false, true);
  for (const auto& [label, _] : menu_items()) {
    EXPECT_NE(label, "↺ Reset to stock…") << "only stock apps can be reset";
  }
  activate("✨ Improve");
  auto calls = frame_calls("apps.mutate");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["kind"], "improve");
  EXPECT_EQ(calls[0]["text"], "");
  EXPECT_EQ(calls[0]["token"], "frame-token");
  ASSERT_TRUE(calls[0]["window"].is_array());
  EXPECT_EQ(calls[0]["window"].size(), 2u);

  window_->last_error = "TypeError: x is undefined\nat app.js:3";
  // The bar's response handler is called directly, with the response that stands for Fix it. The
  // repair has to carry last_error unchanged, with its stack line.
  fix_it_response(GTK_INFO_BAR(window_->info_bar), GTK_RESPONSE_ACCEPT, window_);
  calls = frame_calls("apps.mutate");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]["kind"], "repair");
  EXPECT_EQ(calls[1]["text"], "TypeError: x is undefined\nat app.js:3");

  // From here on apps.mutate is refused. The next activation must open a dialog that joins the
  // daemon's message and code in the form rpc_error_text gives.
  answer("apps.mutate",
         {{"error", {{"code", -32009}, {"message", "Notes is being changed right now"}}}});
  activate("🎨 Redesign");
  auto open = dialogs();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(message_text(open[0]),
            "Couldn't start: Notes is being changed right now (code -32009)");
}

TEST_F(FrameTest, HistoryRollBackAndReset) {
  make_window(NormalMode{}, true, true);
  // The second entry leaves out version, short and time, so the dialog also has to be built from
  // an incomplete entry. It is the one that isn't current, which makes its commit, c1, the one the
  // roll-back must name.
  answer(
      "apps.history",
      {{"result", json::array({{{"version", "1.4"},
                                {"current", true},
                                {"commit", "c2"},
                                {"short", "c2"},
                                {"time", 0},
                                {"summary", "now"}},
                               {{"current", false}, {"commit", "c1"}, {"summary", "before"}}})}});
  activate("🕘 History…");
  EXPECT_EQ(frame_calls("apps.history"), (std::vector<json>{{{"token", "frame-token"}}}));
  auto open = dialogs();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(open[0])), "Notes: history");
  GtkWidget* roll_back = find_button(open[0], "Roll back");
  ASSERT_NE(roll_back, nullptr) << "the entry that is not installed offers a roll-back";
  // gtk_button_clicked runs the handlers before it returns, so both the call and the closing of
  // the dialog can be checked at once.
  gtk_button_clicked(GTK_BUTTON(roll_back));
  EXPECT_EQ(frame_calls("apps.rollback"),
            (std::vector<json>{{{"commit", "c1"}, {"token", "frame-token"}}}));
  EXPECT_TRUE(dialogs().empty()) << "the history closes after a roll-back";

  // The reset is answered with a null backup. Accepting the question sends the call, and this
  // answer leads to the sentence that the app is already the stock version.
  answer("apps.reset", {{"result", {{"version", "1.0"}, {"backup", nullptr}}}});
  confirm_reset(*window_);
  open = dialogs();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(message_text(open[0]), "Reset Notes to the stock version?");
  gtk_dialog_response(GTK_DIALOG(open[0]), GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(frame_calls("apps.reset"), (std::vector<json>{{{"token", "frame-token"}}}));
  // There is one dialog again and not two: the question has gone, and the result has taken its
  // place.
  open = dialogs();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(message_text(open[0]), "This is already the stock version.");
}

TEST_F(FrameTest, PreviewBarDecides) {
  // The 7 is the job under decision. It has to come back as the id of both mutation.accept and
  // mutation.reject.
  make_window(PreviewMode{7}, false, true);
  // A preview has no menu button at all, so code that works on menu_button has to expect null; the
  // header holds Accept and Reject instead.
  EXPECT_EQ(window_->menu_button, nullptr);
  EXPECT_TRUE(
      gtk_style_context_has_class(gtk_widget_get_style_context(window_->header), "wendro-preview"));
  EXPECT_STREQ(gtk_header_bar_get_title(GTK_HEADER_BAR(window_->header)), "Preview: Notes 1.4");
  GtkWidget* accept = find_button(window_->header, "Accept");
  GtkWidget* reject = find_button(window_->header, "Reject");
  ASSERT_NE(accept, nullptr);
  ASSERT_NE(reject, nullptr);
  // The accept is refused on purpose: the press must switch Accept off even though the call fails,
  // while Reject stays usable and still sends its own call.
  answer("mutation.accept", {{"error", {{"code", -32005}, {"message", "no decision pending"}}}});
  gtk_button_clicked(GTK_BUTTON(accept));
  EXPECT_EQ(frame_calls("mutation.accept"),
            (std::vector<json>{{{"id", 7}, {"token", "frame-token"}}}));
  EXPECT_FALSE(gtk_widget_get_sensitive(accept)) << "a failed accept keeps the button off";
  EXPECT_TRUE(gtk_widget_get_sensitive(reject));
  gtk_button_clicked(GTK_BUTTON(reject));
  EXPECT_EQ(frame_calls("mutation.reject"),
            (std::vector<json>{{{"id", 7}, {"token", "frame-token"}}}));
}

TEST_F(FrameTest, UnconnectedWindowHasNoMenu) {
  make_window(NormalMode{}, true, true);
  // make_window gives its window a link, so that window is thrown away and a bare one is built by
  // hand, with neither link nor token. The menu button must then exist but be switched off and
  // have no popup.
  gtk_widget_destroy(window_->window);
  window_ = std::make_shared<AppWindow>();
  window_->mode = NormalMode{};
  window_->manifest.id = "notes";
  window_->manifest.name = "Notes";
  build_frame(window_);
  ASSERT_NE(window_->menu_button, nullptr);
  EXPECT_FALSE(gtk_widget_get_sensitive(window_->menu_button));
  gchar* tip = gtk_widget_get_tooltip_text(window_->menu_button);
  EXPECT_STREQ(tip, "Not connected to wendrod");
  g_free(tip);
  EXPECT_EQ(gtk_menu_button_get_popup(GTK_MENU_BUTTON(window_->menu_button)), nullptr);
  EXPECT_EQ(find_button(window_->info_bar, "Fix it"), nullptr);
  // The manifest built here has no icon, so the label shows the fallback character.
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(window_->icon_label)), "▢");
}

TEST_F(FrameTest, ChangeDialog) {
  make_window(NormalMode{}, false, true);
  struct Case {
    const char* name;
    const char* typed;
    int response;
    std::size_t calls_after;
  };
  // calls_after is a running total and not a count per case, because frame_calls includes the
  // requests of earlier turns: 0, still 0, then 1.
  const Case cases[] = {
      {"only white space sends nothing", "  \n ", GTK_RESPONSE_ACCEPT, 0},
      {"cancel sends nothing", "bigger buttons", GTK_RESPONSE_CANCEL, 0},
      {"a described change", "  bigger buttons\n", GTK_RESPONSE_ACCEPT, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    activate("✏️ Change…");
    auto open = dialogs();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(open[0])), "Change Notes");
    GtkWidget* view = nullptr;
    // Walks down the widget tree to the text view. It is a std::function so that it can name
    // itself, and its address travels through gpointer, because GTK takes a plain C callback.
    // gtk_container_foreach returns after the last child, so the address stays valid for the whole
    // walk.
    std::function<void(GtkWidget*)> find_view = [&](GtkWidget* w) {
      if (GTK_IS_TEXT_VIEW(w)) view = w;
      if (GTK_IS_CONTAINER(w))
        gtk_container_foreach(
            GTK_CONTAINER(w),
            [](GtkWidget* child, gpointer f) {
              (*static_cast<std::function<void(GtkWidget*)>*>(f))(child);
            },
            &find_view);
    };
    find_view(open[0]);
    ASSERT_NE(view, nullptr);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), c.typed, -1);
    gtk_dialog_response(GTK_DIALOG(open[0]), c.response);
    EXPECT_TRUE(dialogs().empty()) << "the dialog closes";
    EXPECT_EQ(frame_calls("apps.mutate").size(), c.calls_after);
  }
  auto calls = frame_calls("apps.mutate");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["kind"], "change");
  // The text was typed with two spaces before it and a newline after it; both ends are trimmed
  // before it is sent.
  EXPECT_EQ(calls[0]["text"], "bigger buttons");
}

TEST_F(FrameTest, PageErrorsShowTheBar) {
  struct Case {
    const char* name;
    bool builtin;
    std::string expected;
  };
  // At 300 characters the message is longer than the bar's limit of 160: the label shows the first
  // 160, while last_error keeps all 300 for a repair.
  const std::string long_message(300, 'm');
  const Case cases[] = {
      {"own app offers a fix", false,
       "This app hit an error: " + std::string(160, 'm') + ". Fix it?"},
      {"stock app does not", true, "This app hit an error: " + std::string(160, 'm')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // On the second turn the first turn's widget has to be destroyed before make_window replaces
    // window_, or the old window would stay open.
    if (window_) gtk_widget_destroy(window_->window);
    make_window(NormalMode{}, c.builtin, true);
    gtk_widget_hide(window_->info_bar);
    json error = {{"__error", {{"message", long_message}, {"stack", "at x.js:1\n"}}}};
    handle_page_message(window_, error.dump());
    EXPECT_TRUE(gtk_widget_get_visible(window_->info_bar));
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(window_->info_label)), c.expected);
    // Message and stack are joined by a newline, and the newline that ended the stack is gone, so
    // the text ends in "at x.js:1".
    EXPECT_EQ(window_->last_error, long_message + "\nat x.js:1");
    EXPECT_EQ(find_button(window_->info_bar, "Fix it") != nullptr, !c.builtin);
  }
}

// A page whose web process ends is loaded again once; ending again soon after, it is left
// stopped with a sentence and a Reload button (and no Fix it, as the app did nothing wrong).
// Reload loads it again and puts the bar away; a later page error shows the bar without it.
TEST_F(FrameTest, EndedPageLoadsAgainOnceThenOffersReload) {
  make_window(NormalMode{}, false, true);
  // Set beforehand to show that loading the page again clears the error that the ended page had
  // left.
  window_->last_error = "old";
  page_process_ended(window_, "crashed");
  // The first end fills page_loaded_again. The second one below follows at once and is measured
  // against it, so it counts as twice in a row and the page is left stopped.
  ASSERT_TRUE(window_->page_loaded_again.has_value());
  EXPECT_FALSE(window_->last_error.has_value());
  EXPECT_FALSE(gtk_widget_get_visible(window_->info_bar));

  page_process_ended(window_, "crashed");
  EXPECT_TRUE(gtk_widget_get_visible(window_->info_bar));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(window_->info_label)),
               "Notes stopped twice in a row, so it wasn't started again. Nothing it saved is "
               "lost.");
  GtkWidget* reload = find_button(window_->info_bar, "Reload");
  ASSERT_NE(reload, nullptr);
  // Reload and Fix it are both in the bar from the start and are shown or hidden as needed, so the
  // test checks their visibility and not just that they can be found.
  EXPECT_TRUE(gtk_widget_get_visible(reload));
  GtkWidget* fix = find_button(window_->info_bar, "Fix it");
  ASSERT_NE(fix, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(fix));

  // The value is copied before the button is pressed. The comparison allows equality, because the
  // clock may not have moved on between the two moments.
  const auto before = *window_->page_loaded_again;
  // 1 is the response that the bar treats as Reload, as GTK_RESPONSE_ACCEPT is the one for Fix it.
  gtk_info_bar_response(GTK_INFO_BAR(window_->info_bar), 1);
  EXPECT_FALSE(gtk_widget_get_visible(window_->info_bar));
  EXPECT_FALSE(gtk_widget_get_visible(reload));
  EXPECT_GE(*window_->page_loaded_again, before);

  handle_page_message(window_, R"({"__error":{"message":"boom","stack":""}})");
  EXPECT_TRUE(gtk_widget_get_visible(window_->info_bar));
  EXPECT_TRUE(gtk_widget_get_visible(fix));
  EXPECT_FALSE(gtk_widget_get_visible(reload)) << "Reload belongs to a stopped page only";

  // A smoke-test run is not loaded again: its report tells of the end.
  gtk_widget_destroy(window_->window);
  make_window(TestMode{dir_ / "report.json", std::nullopt}, false, true);
  page_process_ended(window_, "crashed");
  EXPECT_FALSE(window_->page_loaded_again.has_value());
}

TEST_F(FrameTest, LocalMethodsAndIgnoredMessages) {
  make_window(NormalMode{}, false, true);
  // A title of nothing but white space is ignored, so the window keeps the name from the manifest.
  handle_page_message(window_, R"({"id":1,"method":"window.setTitle","params":{"title":"   "}})");
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window_->window)), "Notes");
  std::string long_title(250, 't');
  handle_page_message(
      window_,
      json{{"id", 2}, {"method", "window.setTitle"}, {"params", {{"title", long_title}}}}.dump());
  // The 250 characters sent are cut to 200, and the window shows just those.
  EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(window_->window)), std::string(200, 't'));
  // Neither a test verdict nor an unreadable call changes a normal window.
  handle_page_message(window_, R"({"__test":{"failures":[],"errors":[]}})");
  // An id given as text makes parse_call refuse the message, so notify isn't run and the bar stays
  // hidden.
  handle_page_message(window_, R"({"id":"3","method":"notify"})");
  handle_page_message(window_, "not json");
  EXPECT_FALSE(window_->test_finished);
  EXPECT_FALSE(gtk_widget_get_visible(window_->info_bar));

  if (window_) gtk_widget_destroy(window_->window);
  make_window(PreviewMode{3}, false, true);
  // The request that renames a normal window leaves a preview's title as the frame set it.
  handle_page_message(window_, R"({"id":1,"method":"window.setTitle","params":{"title":"Mine"}})");
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window_->window)), "Preview: Notes 1.4");
}

TEST_F(FrameTest, AppUpdatedReloadsTheManifest) {
  fs::path package = dir_ / "pkg";
  fs::create_directories(package);
  auto write_manifest = [&](const std::string& version) {
    // The version is written into the name as well, so the window's title shows which manifest was
    // read: "2.0" gives "Notes 2.0". A failed ASSERT in here leaves just the lambda and not the
    // test.
    ASSERT_TRUE(base::write_file_atomic(package / "manifest.toml",
                                        "id = \"notes\"\nname = \"Notes " + version +
                                            "\"\nversion = \"" + version + "\"\nicon = \"N\"\n")
                    .ok());
  };
  write_manifest("2.0");
  make_window(NormalMode{}, false, true);
  window_->package_dir = package;
  window_->last_error = "old";
  handle_host_event(*window_, json{{"type", "app.updated"}, {"app_id", "other"}});
  // The file already says 2.0, but make_window filled in 1.4 itself, so an unchanged 1.4 shows
  // that the other app's event didn't cause a read.
  EXPECT_EQ(window_->manifest.version, "1.4") << "another app's update changes nothing";
  handle_host_event(*window_, json{{"type", "app.updated"}, {"app_id", "notes"}});
  EXPECT_EQ(window_->manifest.version, "2.0");
  EXPECT_FALSE(window_->last_error.has_value());
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window_->window)), "Notes 2.0");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(window_->icon_label)), "N");

  // This is valid TOML but no manifest: id is a number, and name and version are missing. The
  // reload has to fail as a whole and leave the window on 2.0.
  ASSERT_TRUE(base::write_file_atomic(package / "manifest.toml", "id = 3").ok());
  handle_host_event(*window_, json{{"type", "app.updated"}, {"app_id", "notes"}});
  EXPECT_EQ(window_->manifest.version, "2.0") << "a broken manifest keeps the old one";
}

TEST_F(FrameTest, GrantsFollowTheirApp) {
  make_window(NormalMode{}, false, true);
  handle_host_event(
      *window_,
      json{{"type", "grants.changed"}, {"app_id", "notes"}, {"grants", {{"clipboard", true}}}});
  EXPECT_TRUE(window_->clipboard);
  handle_host_event(
      *window_,
      json{{"type", "grants.changed"}, {"app_id", "other"}, {"grants", {{"clipboard", false}}}});
  EXPECT_TRUE(window_->clipboard);
  // An event for this app without a grants key counts as nothing granted and takes the clipboard
  // away, whereas the other app's explicit false left it on.
  handle_host_event(*window_, json{{"type", "grants.changed"}, {"app_id", "notes"}});
  EXPECT_FALSE(window_->clipboard);
}

}  // namespace
}  // namespace wendro::host::app
