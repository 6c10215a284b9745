/*
 * Checks the message code on literal JSON, without a window or a socket. The reading tests run a
 * table of cases under SCOPED_TRACE, so a failure names its case; the writing tests compare whole
 * strings, which pins key order and left-out fields along with the values. The boot object and the
 * hello flags from boot_object.hpp are checked in the same way.
 */
#include "host/app/host_messages.hpp"

#include <gtest/gtest.h>

#include "host/app/boot_object.hpp"

namespace wendro::host::app {
namespace {

using nlohmann::json;

// Absent and null params both end as a null json, so whoever receives the call can't tell them
// apart. 1e2 is refused as an id although its value is the whole number 100.
TEST(Call, Readable) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    json params;
  };
  const Case cases[] = {
      {"full", R"({"id":5,"method":"storage.get","params":{"key":"a"}})", true, json{{"key", "a"}}},
      {"no params", R"({"id":5,"method":"m"})", true, json()},
      {"null params", R"({"id":5,"method":"m","params":null})", true, json()},
      {"extra key ignored", R"({"id":5,"method":"m","x":[1,2]})", true, json()},
      {"id as text", R"({"id":"5","method":"m"})", false, json()},
      {"negative id", R"({"id":-1,"method":"m"})", false, json()},
      {"fraction id", R"({"id":1.5,"method":"m"})", false, json()},
      {"exponent id", R"({"id":1e2,"method":"m"})", false, json()},
      {"method twice", R"({"id":5,"method":"a","method":"b"})", false, json()},
      {"no method", R"({"id":5})", false, json()},
      {"not an object", R"([5,"m"])", false, json()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = parse_call(c.text);
    EXPECT_EQ(call.ok(), c.ok);
    // The params are compared for calls that were expected to parse and did; json() in the failing
    // rows is a filler.
    if (call.ok() && c.ok) {
      EXPECT_EQ(call->params, c.params);
    }
  }
}

TEST(Request, LineForm) {
  EXPECT_EQ(write_request(0, "host.hello", {{"token", "t"}}),
            R"({"jsonrpc":"2.0","id":0,"method":"host.hello","params":{"token":"t"}})");
  EXPECT_EQ(write_request(7, "theme.get", json()),
            R"({"jsonrpc":"2.0","id":7,"method":"theme.get"})");
  // nlohmann's default object keeps its keys sorted, so b, given first, is written after a.
  EXPECT_EQ(write_request(1, "m", json{{"b", 1}, {"a", 2}}),
            R"({"jsonrpc":"2.0","id":1,"method":"m","params":{"a":2,"b":1}})");
}

TEST(Response, Readable) {
  struct Case {
    const char* name;
    const char* line;
    bool ok;
    bool is_error;
  };
  const Case cases[] = {
      {"result", R"({"jsonrpc":"2.0","id":1,"result":{"a":1}})", true, false},
      {"error null with result", R"({"jsonrpc":"2.0","id":1,"error":null,"result":2})", true,
       false},
      {"error", R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"no"}})", true, true},
      {"null id", R"({"jsonrpc":"2.0","id":null,"result":1})", true, false},
      {"no jsonrpc", R"({"id":1,"result":1})", false, false},
      {"no id", R"({"jsonrpc":"2.0","result":1})", false, false},
      {"key twice", R"({"jsonrpc":"2.0","id":1,"id":2,"result":1})", false, false},
      {"error without code", R"({"jsonrpc":"2.0","id":1,"error":{"message":"no"}})", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = parse_response(c.line);
    // ASSERT leaves the whole test on a mismatch, so the cases after it don't run.
    ASSERT_EQ(reply.ok(), c.ok);
    if (reply.ok()) {
      EXPECT_EQ(reply->error.has_value(), c.is_error);
    }
  }
  EXPECT_EQ(rpc_error_text(RpcError{-32001, "no app x", std::nullopt}), "no app x (code -32001)");
}

TEST(LinkLine, Sorting) {
  struct Case {
    const char* name;
    const char* line;
    int kind;  ///< 0 dropped, 1 reply, 2 event
  };
  const Case cases[] = {
      {"not json", "hello", 0},
      {"event", R"({"jsonrpc":"2.0","method":"event","params":{"type":"theme"}})", 2},
      {"event without params", R"({"jsonrpc":"2.0","method":"event"})", 2},
      {"other method", R"({"jsonrpc":"2.0","method":"other","params":{}})", 0},
      {"reply", R"({"jsonrpc":"2.0","id":3,"result":null})", 1},
      {"reply without jsonrpc", R"({"id":3,"result":null})", 0},
      {"reply with a key twice", R"({"jsonrpc":"2.0","id":3,"result":1,"result":2})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = classify_link_line(c.line);
    // index() 0 is the Response and 1 the event's params, which become kinds 1 and 2; an empty
    // optional is kind 0.
    int kind = !message ? 0 : message->index() == 0 ? 1 : 2;
    EXPECT_EQ(kind, c.kind);
  }
}

TEST(Intent, PageForm) {
  // A null mime reads as absent, so the written form has no mime key, and the keys come out sorted
  // whatever order they were given in.
  auto intent = parse_intent(R"({"path":"/d/a.txt","action":"open","mime":null,"from":"files"})");
  ASSERT_TRUE(intent.ok());
  EXPECT_EQ(proto::compact_json(intent_value(*intent)),
            R"({"action":"open","from":"files","path":"/d/a.txt"})");
  EXPECT_FALSE(parse_intent(R"({"action":"open"})").ok());
  EXPECT_FALSE(parse_intent(R"({"action":"open","path":"a","path":"b"})").ok());
}

TEST(BootObject, KeysSortedAtEveryLevel) {
  proto::Manifest manifest;
  manifest.id = "notes";
  manifest.name = "Notes";
  manifest.version = "1.2";
  // A missing icon or intent is written as null here, whereas a missing from inside the intent is
  // left out.
  EXPECT_EQ(proto::compact_json(boot_object(manifest, std::nullopt, false)),
            R"({"app":{"icon":null,"id":"notes","name":"Notes","version":"1.2"},)"
            R"("connected":false,"intent":null,"sdk":1})");
  manifest.icon = "📝";
  Intent intent{"open", "a.txt", "text/plain", std::nullopt};
  EXPECT_EQ(proto::compact_json(boot_object(manifest, intent, true)),
            R"({"app":{"icon":"📝","id":"notes","name":"Notes","version":"1.2"},)"
            R"("connected":true,"intent":{"action":"open","mime":"text/plain","path":"a.txt"},)"
            R"("sdk":1})");
}

TEST(HelloFlags, DefaultsAndValues) {
  // A null hello answer gives the defaults: builtin and model_ready true, clipboard false.
  HelloFlags none = hello_flags(json());
  EXPECT_TRUE(none.builtin);
  EXPECT_FALSE(none.clipboard);
  EXPECT_TRUE(none.model_ready);
  HelloFlags set = hello_flags(
      json{{"builtin", false}, {"model_ready", false}, {"grants", {{"clipboard", true}}}});
  EXPECT_FALSE(set.builtin);
  EXPECT_TRUE(set.clipboard);
  EXPECT_FALSE(set.model_ready);
  // A value of the wrong type counts as missing: 0 leaves builtin true, and "yes" doesn't grant
  // the clipboard.
  HelloFlags wrong = hello_flags(json{{"builtin", 0}, {"grants", {{"clipboard", "yes"}}}});
  EXPECT_TRUE(wrong.builtin);
  EXPECT_FALSE(wrong.clipboard);
}

}  // namespace
}  // namespace wendro::host::app
