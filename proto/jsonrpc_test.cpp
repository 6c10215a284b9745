/*
 * Pins the JSON-RPC envelope from both sides: which lines read_request and read_response accept,
 * the fault texts they give for the rest, and the exact bytes that the writers produce. Most tests
 * run a table of cases through one function, with SCOPED_TRACE naming the row that fails. Fault
 * texts and positions are checked apart: without_position cuts the position off for the tables,
 * and one test fixes an exact column. The expected strings are what clients see on the wire, so a
 * changed string here means a changed protocol.
 */
#include "proto/jsonrpc.hpp"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace wendro::proto {
namespace {

using nlohmann::json;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The depth counts the innermost, empty array too: 2 gives [[]].
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The fault text without the position that the reader adds after it.
std::string without_position(const std::string& text) {
  // The last match is the one cut at, so a fault that quotes the same words from its input keeps
  // them.
  const auto at = text.rfind(" at line ");
  return at == std::string::npos ? text : text.substr(0, at);
}

TEST(ReadRequest, AcceptedForms) {
  struct Case {
    const char* name;
    std::string line;
    std::optional<json> id;
    std::string method;
    json params;
  };
  // A member repeated inside params keeps its last value, while one repeated in the envelope is a
  // fault. The array form may stop early when what is left off has a default, as params has. The
  // 126 arrays stand inside the request's own object, so they make 127 levels, the deepest that is
  // read.
  const Case cases[] = {
      {"plain", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", json(1), "ping", nullptr},
      {"extra member ignored", R"({"jsonrpc":"2.0","id":1,"method":"ping","extra":[1,{"a":2}]})",
       json(1), "ping", nullptr},
      {"extra member of any kind", R"({"x":{"y":[[]]},"jsonrpc":"2.0","method":"m","z":null})",
       std::nullopt, "m", nullptr},
      {"null id is no id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", std::nullopt, "ping",
       nullptr},
      {"string id", R"({"jsonrpc":"2.0","id":"a","method":"m"})", json("a"), "m", nullptr},
      {"negative id", R"({"jsonrpc":"2.0","id":-3,"method":"m"})", json(-3), "m", nullptr},
      {"fraction id", R"({"jsonrpc":"2.0","id":2.5,"method":"m"})", json(2.5), "m", nullptr},
      {"boolean id", R"({"jsonrpc":"2.0","id":true,"method":"m"})", json(true), "m", nullptr},
      {"array id", R"({"jsonrpc":"2.0","id":[1],"method":"m"})", json::array({1}), "m", nullptr},
      {"object id", R"({"jsonrpc":"2.0","id":{"k":1},"method":"m"})", json{{"k", 1}}, "m",
       nullptr},
      {"white space around", " \t{ \"jsonrpc\" : \"2.0\" , \"method\" : \"m\" }\r\n ",
       std::nullopt, "m", nullptr},
      {"params repeated member keeps the last",
       R"({"jsonrpc":"2.0","method":"m","params":{"b":1,"a":2,"b":3}})", std::nullopt, "m",
       json{{"a", 2}, {"b", 3}}},
      {"array form of three", R"(["2.0",1,"ping"])", json(1), "ping", nullptr},
      {"array form of four", R"(["2.0",null,"m",[1,2]])", std::nullopt, "m", json::array({1, 2})},
      {"wrong jsonrpc is read", R"({"jsonrpc":"1.0","method":"m"})", std::nullopt, "m", nullptr},
      {"126 nested arrays in params",
       R"({"jsonrpc":"2.0","method":"m","params":)" + nested_arrays(126) + "}", std::nullopt, "m",
       json::parse(nested_arrays(126))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = read_request(c.line);
    // ASSERT leaves the whole test here, because a failed request has no value to look at; the
    // EXPECTs below let the other rows run.
    ASSERT_TRUE(request) << request.error().to_string();
    EXPECT_EQ(request->id, c.id);
    EXPECT_EQ(request->method, c.method);
    // The jsonrpc text is not compared: the row with 1.0 shows only that reading does not refuse
    // another version.
    EXPECT_EQ(request->params, c.params);
  }
}

// In the nesting rows the envelope, object or array, is one level and the 127 arrays make it 128,
// one more than is read. The limit holds wherever they stand, even in a member whose value is
// otherwise ignored.
TEST(ReadRequest, Faults) {
  struct Case {
    const char* name;
    std::string line;
    std::string fault;  // without the position
  };
  // For the array form, the length in the fault is the index of the first required field without
  // an element, not the number of elements: ["2.0"] lacks id, which has a default, and then method
  // at index 2, so it says 2. A fifth element comes after the last field and counts as trailing
  // characters. When several fields are missing, the first one in the order of kFields is named.
  const Case cases[] = {
      {"a number", "5", "invalid type: integer `5`, expected struct Request"},
      {"a string", R"("x")", "invalid type: string \"x\", expected struct Request"},
      {"null", "null", "invalid type: null, expected struct Request"},
      {"empty array", "[]", "invalid length 0, expected struct Request with 4 elements"},
      {"array of one", R"(["2.0"])", "invalid length 2, expected struct Request with 4 elements"},
      {"array of two", R"(["2.0",1])", "invalid length 2, expected struct Request with 4 elements"},
      {"array of five", R"(["2.0",1,"m",null,5])", "trailing characters"},
      {"two methods", R"({"jsonrpc":"2.0","method":"a","method":"b"})",
       "duplicate field `method`"},
      {"two ids", R"({"jsonrpc":"2.0","id":1,"id":2,"method":"a"})", "duplicate field `id`"},
      {"no method", R"({"jsonrpc":"2.0","id":1})", "missing field `method`"},
      {"neither jsonrpc nor method", R"({"id":1})", "missing field `jsonrpc`"},
      {"method a number", R"({"jsonrpc":"2.0","method":5})",
       "invalid type: integer `5`, expected a string"},
      {"jsonrpc a number", R"({"jsonrpc":2,"method":"m"})",
       "invalid type: integer `2`, expected a string"},
      {"jsonrpc null", R"({"jsonrpc":null,"method":"m"})",
       "invalid type: null, expected a string"},
      {"something after the value", R"({"jsonrpc":"2.0","method":"m"} x)", "trailing characters"},
      {"two values", R"({"jsonrpc":"2.0","method":"m"}{})", "trailing characters"},
      {"127 nested arrays in params",
       R"({"jsonrpc":"2.0","method":"m","params":)" + nested_arrays(127) + "}",
       "recursion limit exceeded"},
      {"too deep in the id", R"({"jsonrpc":"2.0","id":)" + nested_arrays(127) + R"(,"method":"m"})",
       "recursion limit exceeded"},
      {"too deep in an ignored member",
       R"({"jsonrpc":"2.0","x":)" + nested_arrays(127) + R"(,"method":"m"})",
       "recursion limit exceeded"},
      {"too deep in the array form", R"(["2.0",1,"m",)" + nested_arrays(127) + "]",
       "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = read_request(c.line);
    ASSERT_FALSE(request);
    EXPECT_EQ(without_position(request.error().to_string()), c.fault);
    EXPECT_NE(request.error().to_string().find(" at line 1 column "), std::string::npos)
        << request.error().to_string();
  }
}

TEST(ReadRequest, SyntaxFaultsCarryTheirPosition) {
  const char* lines[] = {
      "",
      "{",
      R"({"jsonrpc":"2.0",)",
      R"({"jsonrpc" "2.0"})",
      R"({"jsonrpc":"2.0",})",
      R"({"jsonrpc":"2.\q"})",
      R"({"jsonrpc":01})",
      "{\"jsonrpc\":\"\xff\"}",
      "{\"jsonrpc\":\"a\nb\"}",
      R"({"id":tru})",
      R"({"id":1e999})",
      R"({"id":"\ud800"})",
      R"([1,])",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    auto request = read_request(line);
    ASSERT_FALSE(request);
    EXPECT_NE(request.error().to_string().find(" at line 1 column "), std::string::npos)
        << request.error().to_string();
  }
}

TEST(ReadRequest, FaultPositionIsTheColumnWhereItWasNoticed) {
  auto request = read_request(R"({"jsonrpc":"2.0","id":1})");
  ASSERT_FALSE(request);
  // The line is 24 bytes long. That method is missing is known only once the object closes, so the
  // column is that of the closing brace.
  EXPECT_EQ(request.error().to_string(), "missing field `method` at line 1 column 24");
}

TEST(ReadRequest, NumbersKeepTheirKind) {
  // The two literals join into one line. The first number is 2^64 - 1 and the second -2^63, the
  // ends of what 64-bit integers hold; the third is 2^64, one too many, and has to become a double
  // instead of wrapping or failing.
  auto request = read_request(
      R"({"jsonrpc":"2.0","method":"m","params":[18446744073709551615,-9223372036854775808,)"
      R"(18446744073709551616,1.0,-0,1e2]})");
  ASSERT_TRUE(request) << request.error().to_string();
  const json& p = request->params;
  EXPECT_TRUE(p[0].is_number_unsigned());
  EXPECT_EQ(p[0].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_TRUE(p[1].is_number_integer());
  EXPECT_EQ(p[1].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(p[2].is_number_float());
  EXPECT_TRUE(p[3].is_number_float());
  EXPECT_TRUE(p[5].is_number_float());
  // The text shows the kinds again: doubles are written with a decimal point or an exponent, so
  // 1e2 comes back as 100.0. The -0 at index 4 has no check of its own above, but -0.0 shows that
  // it was read as a double; an integer would have lost the sign.
  EXPECT_EQ(compact_json(p), "[18446744073709551615,-9223372036854775808,1.8446744073709552e+19,"
                             "1.0,-0.0,100.0]");
}

TEST(WriteResponse, BytesOnTheWire) {
  struct Case {
    const char* name;
    Response response;
    std::string line;
  };
  const Case cases[] = {
      {"success", response_ok(json(1), json{{"pong", true}, {"pid", 812}}),
       R"({"jsonrpc":"2.0","id":1,"result":{"pid":812,"pong":true}})"},
      {"error", response_err(json(7), rpc_error(kMethodNotFound, "no method nope")),
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"no method nope"}})"},
      {"null id", response_err(nullptr, rpc_error(kParseError, "parse error: x")),
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error: x"}})"},
      {"error with data",
       response_err(json("a"), RpcError{kInternalError, "m", json{{"z", 1}, {"a", 2}}}),
       R"({"jsonrpc":"2.0","id":"a","error":{"code":-32603,"message":"m","data":{"a":2,"z":1}}})"},
      {"negative and fraction ids", response_ok(json::array({-3, 2.5}), json(1.0)),
       R"({"jsonrpc":"2.0","id":[-3,2.5],"result":1.0})"},
      {"nested keys sorted",
       response_ok(json(1), json{{"b", json{{"y", 1}, {"x", 2}}}, {"a", json::array({json{{"d", 1}, {"c", 2}}})}}),
       R"({"jsonrpc":"2.0","id":1,"result":{"a":[{"c":2,"d":1}],"b":{"x":2,"y":1}}})"},
      {"escapes", response_ok(json(1), json("q\"b\\n\n\x01é")),
       R"({"jsonrpc":"2.0","id":1,"result":"q\"b\\n\n\u0001é"})"},
      {"non-finite double", response_ok(json(1), json(std::numeric_limits<double>::infinity())),
       R"({"jsonrpc":"2.0","id":1,"result":null})"},
      {"not UTF-8", response_ok(json(1), json("\xff")), ""},
      // Copied as it stands: not read, not sorted.
      {"prewritten result", response_ok(json(2), prewritten_json(bytes(R"({"b":1,"a":[]})"))),
       R"({"jsonrpc":"2.0","id":2,"result":{"b":1,"a":[]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_response(c.response), c.line);
  }
}

TEST(WriteResponse, OnlyItsOwnSubtypeIsPrewritten) {
  EXPECT_EQ(prewritten_text(prewritten_json(bytes("[1]"))), "[1]");
  // Being binary is not enough: a value without a subtype, or with the neighbouring 0x4b instead
  // of 0x4a, must not be taken for prewritten text. If it were, write_response would copy its
  // bytes into the reply unescaped.
  EXPECT_FALSE(prewritten_text(json::binary({0x5b, 0x5d})));
  EXPECT_FALSE(prewritten_text(json::binary({0x5b, 0x5d}, 0x4b)));
  // The same characters as a JSON string, or parsed into an array, are ordinary values and go
  // through the normal dump.
  EXPECT_FALSE(prewritten_text(json("[1]")));
  EXPECT_FALSE(prewritten_text(json::parse("[1]")));
}

TEST(WriteRequest, KeyOrderAndLeftOutFields) {
  Request request;
  request.jsonrpc = "2.0";
  request.method = "apps.launch";
  // With id unset and params null, both members are left out entirely, not written as null.
  EXPECT_EQ(write_request(request), R"({"jsonrpc":"2.0","method":"apps.launch"})");
  request.id = 4;
  request.params = json{{"id", "notes"}, {"b", 1}};
  // The params are given as id, b and come out as b, id, because a json object sorts its keys; the
  // envelope is written by hand and keeps its own order.
  EXPECT_EQ(write_request(request),
            R"({"jsonrpc":"2.0","id":4,"method":"apps.launch","params":{"b":1,"id":"notes"}})");
  // A notification has the shape of a request without an id, which is how JSON-RPC tells that no
  // reply is expected.
  EXPECT_EQ(write_notification("event", json{{"type", "usage"}}),
            R"({"jsonrpc":"2.0","method":"event","params":{"type":"usage"}})");
}

TEST(ReadResponse, Forms) {
  auto ok = read_response(R"({"jsonrpc":"2.0","id":1,"result":{"a":1},"extra":0})");
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->id, json(1));
  // The extra parentheses are needed: the preprocessor does not group by braces, so the comma in
  // the initializer would split the macro's arguments.
  EXPECT_EQ(ok->result, (json{{"a", 1}}));
  EXPECT_FALSE(ok->error);

  auto err = read_response(
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"no method x","data":[1]}})");
  ASSERT_TRUE(err) << err.error().to_string();
  // A null id satisfies the required field, while the first fault row below shows that leaving the
  // member out does not.
  EXPECT_TRUE(err->id.is_null());
  EXPECT_FALSE(err->result);
  EXPECT_EQ(err->error, (RpcError{-32601, "no method x", json::array({1})}));

  // Replies have an array form too: the third element is the result, and the missing fourth leaves
  // error unset.
  auto array = read_response(R"(["2.0",3,{"x":1}])");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(array->id, json(3));

  auto null_result = read_response(R"({"jsonrpc":"2.0","id":1,"result":null})");
  ASSERT_TRUE(null_result);
  EXPECT_FALSE(null_result->result);

  struct Case {
    const char* line;
    const char* fault;
  };
  // The error member is read as a record of its own, with its own required fields: one without a
  // message is refused, and a code of the wrong type is told with the type wanted.
  const Case faults[] = {
      {R"({"jsonrpc":"2.0","result":1})", "missing field `id`"},
      {R"({"id":1,"result":1})", "missing field `jsonrpc`"},
      {R"({"jsonrpc":"2.0","id":1,"id":2})", "duplicate field `id`"},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":-1}})", "missing field `message`"},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":"x","message":"m"}})",
       "invalid type: string \"x\", expected i64"},
  };
  for (const auto& c : faults) {
    SCOPED_TRACE(c.line);
    auto response = read_response(c.line);
    ASSERT_FALSE(response);
    EXPECT_EQ(without_position(response.error().to_string()), c.fault);
  }
}

TEST(RpcErrors, Builders) {
  EXPECT_EQ(rpc_error(kNoSuchApp, "no app x"), (RpcError{-32001, "no app x", std::nullopt}));
  // The error is made from ENOENT, but the expected message below holds only the text given here:
  // the system's description must not reach the client.
  base::Error error = base::errno_error("reading /x/manifest.toml", ENOENT);
  EXPECT_EQ(rpc_internal_error(error),
            (RpcError{-32603, "reading /x/manifest.toml", std::nullopt}));
  // ENOENT is 2 on Linux, and the description is strerror's English text, as given in the C locale
  // that a program starts in.
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");

}

}  // namespace
}  // namespace wendro::proto
