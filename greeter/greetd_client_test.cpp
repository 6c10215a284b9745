/*
 * Runs greetd_connect and greetd_roundtrip against a FakeGreetd on a socket in a temporary folder,
 * and checks the text forms of requests and replies. The fixture points GREETD_SOCK at that
 * socket; a test scripts the answer before it connects, then compares the result and the request
 * bodies the server recorded. The cases sit in tables, so one more rule of the protocol is one
 * more row. The last test needs no socket and calls response_text directly.
 */
#include "greeter/greetd_client.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "greeter/testsupport/fake_greetd.hpp"
#include "testing/test_env.hpp"

namespace wendro::greeter {
namespace {

using testsupport::FakeGreetd;

// The members are built before SetUp runs, so the server has its path by the time the variable is
// set. The variable belongs to the whole process, so TearDown takes it away again for the tests
// that follow.
class GreetdClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("GREETD_SOCK", server_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("GREETD_SOCK"); }

  // Declared before server_, because members are built in this order and destroyed in reverse: the
  // folder is there before the socket and outlasts the server.
  testing::TempDir dir_;
  FakeGreetd server_{dir_ / "greetd.sock"};
};

/// A valid success reply padded with an ignored key to exactly `size` bytes.
std::string success_of_size(std::size_t size) {
  std::string head = "{\"type\":\"success\",\"pad\":\"";
  // Two bytes are kept back for the closing quote and brace. For 1048576 the head takes 25, so
  // 1048549 x's follow, and 25 + 1048549 + 2 is the size asked for. `size` must be at least 27, or
  // the unsigned subtraction wraps round.
  return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

TEST_F(GreetdClientTest, Replies) {
  struct Case {
    const char* name;
    std::string bytes;           // what the server answers create_session with
    std::optional<Response> ok;  // the reply read, or
    std::string error;           // the error text (a prefix when it ends in "...")
  };
  // The 1048576 and 1048577 rows stand on either side of kMaxReplyBytes. The second sends a length
  // and no body, so the refusal has to come from the length alone.
  const Case cases[] = {
      {"success", FakeGreetd::frame(R"({"type":"success"})"), ResponseSuccess{}, ""},
      {"exactly 1 MiB", FakeGreetd::frame(success_of_size(1048576)), ResponseSuccess{}, ""},
      {"1 MiB + 1, body never sent", FakeGreetd::frame_with_length(1048577, ""), std::nullopt,
       "greetd sent a 1048577-byte message"},
      {"length 0", FakeGreetd::frame(""), std::nullopt, "bad greetd response: ..."},
      {"line feed after the object", FakeGreetd::frame("{\"type\":\"success\"}\n"),
       ResponseSuccess{}, ""},
      {"white space after the object", FakeGreetd::frame("{\"type\":\"success\"} \t\r\n"),
       ResponseSuccess{}, ""},
      {"another byte after the object", FakeGreetd::frame("{\"type\":\"success\"}x"),
       std::nullopt, "bad greetd response: ..."},
      {"type last",
       FakeGreetd::frame(R"({"error_type":"auth_error","description":"no","type":"error"})"),
       ResponseError{"auth_error", "no"}, ""},
      {"extra keys on success", FakeGreetd::frame(R"({"type":"success","extra":1})"),
       ResponseSuccess{}, ""},
      {"extra keys, nested repeats ignored",
       FakeGreetd::frame(R"({"type":"auth_message","auth_message_type":"secret",)"
                         R"("x":[1,{"a":1,"a":2}],"auth_message":"Password: "})"),
       ResponseAuthMessage{"secret", "Password: "}, ""},
      {"missing description", FakeGreetd::frame(R"({"type":"error","error_type":"error"})"),
       std::nullopt, "bad greetd response: missing key \"description\""},
      {"numeric error_type",
       FakeGreetd::frame(R"({"type":"error","error_type":3,"description":"d"})"), std::nullopt,
       "bad greetd response: key \"error_type\" is not a string"},
      {"repeated key",
       FakeGreetd::frame(
           R"({"type":"error","error_type":"a","description":"d","error_type":"b"})"),
       std::nullopt, "bad greetd response: key \"error_type\" appears twice"},
      {"repeated type", FakeGreetd::frame(R"({"type":"success","type":"success"})"),
       std::nullopt, "bad greetd response: key \"type\" appears twice"},
      {"unknown prompt type",
       FakeGreetd::frame(
           R"({"type":"auth_message","auth_message_type":"fingerprint","auth_message":"Touch"})"),
       ResponseAuthMessage{"fingerprint", "Touch"}, ""},
      {"unknown reply type", FakeGreetd::frame(R"({"type":"bogus"})"), std::nullopt,
       "bad greetd response: unknown reply type \"bogus\""},
      {"missing type", FakeGreetd::frame(R"({"kind":"success"})"), std::nullopt,
       "bad greetd response: missing key \"type\""},
      {"not an object", FakeGreetd::frame(R"(["success"])"), std::nullopt,
       "bad greetd response: expected a JSON object"},
      {"not UTF-8", FakeGreetd::frame("{\"type\":\"error\",\"error_type\":\"\xff\","
                                      "\"description\":\"d\"}"),
       std::nullopt, "bad greetd response: ..."},
      {"socket ends before the length", "", std::nullopt, "unexpected end of file"},
      {"socket ends inside the body", FakeGreetd::frame_with_length(20, "{\"ty"), std::nullopt,
       "unexpected end of file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One server serves all rows, so its answer is set anew before each connection.
    server_.script({FakeGreetd::Step{c.bytes, true}});
    auto connection = greetd_connect();
    ASSERT_TRUE(connection.ok()) << connection.error().to_string();
    auto reply = greetd_roundtrip(*connection, CreateSession{"ann"});
    // A row fills either `ok` or `error`; whether the optional holds a reply decides which half is
    // checked.
    if (c.ok) {
      ASSERT_TRUE(reply.ok()) << reply.error().to_string();
      EXPECT_EQ(*reply, *c.ok);
    } else {
      ASSERT_FALSE(reply.ok());
      std::string text = reply.error().to_string();
      // Used where the rest of the text is the JSON parser's own wording: the three dots are cut
      // off, the start is compared, and something must follow it.
      if (c.error.ends_with("...")) {
        std::string prefix = c.error.substr(0, c.error.size() - 3);
        EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
        EXPECT_GT(text.size(), prefix.size()) << "the parser's message is missing";
      } else {
        EXPECT_EQ(text, c.error);
      }
    }
    // Checked in the failing rows too, because the request goes out before the reply is read. The
    // list must hold exactly one entry, so requests from earlier rows may not linger in it.
    EXPECT_EQ(server_.requests(),
              std::vector<std::string>{R"({"type":"create_session","username":"ann"})"});
  }
}

TEST_F(GreetdClientTest, RequestBytes) {
  // Holds a non-ASCII letter, quotes, a backslash, a line feed and the control byte 1, one for
  // each way the JSON writer treats a character. It must outlive `cases`, whose answer row only
  // views it.
  const std::string password = "p\u00e4ss \"w\\rd\"\n\x01";
  struct Case {
    const char* name;
    GreetdRequest request;
    std::string body;
    std::string shown;
  };
  // `body` is the exact JSON sent and `shown` is what request_text gives. An empty answer and no
  // answer are separate rows because they differ on the wire, "" against null.
  const Case cases[] = {
      {"create_session", CreateSession{"zo\u00eb"},
       "{\"type\":\"create_session\",\"username\":\"zo\u00eb\"}",
       "CreateSession { username: \"zo\u00eb\" }"},
      {"answer with the password", PostAuthMessageResponse{password},
       "{\"type\":\"post_auth_message_response\",\"response\":\"p\u00e4ss \\\"w\\\\rd\\\"\\n"
       "\\u0001\"}",
       "PostAuthMessageResponse { response: <hidden> }"},
      {"empty answer", PostAuthMessageResponse{std::string_view("")},
       R"({"type":"post_auth_message_response","response":""})",
       "PostAuthMessageResponse { response: <hidden> }"},
      {"answer without text", PostAuthMessageResponse{std::nullopt},
       R"({"type":"post_auth_message_response","response":null})",
       "PostAuthMessageResponse { response: None }"},
      {"start_session",
       StartSession{{"wendroshell-session", "--x"},
                    {"XDG_SESSION_TYPE=wayland", "XDG_SESSION_DESKTOP=wendroshell"}},
       R"({"type":"start_session","cmd":["wendroshell-session","--x"],)"
       R"("env":["XDG_SESSION_TYPE=wayland","XDG_SESSION_DESKTOP=wendroshell"]})",
       R"(StartSession { cmd: ["wendroshell-session", "--x"], env: ["XDG_SESSION_TYPE=wayland", "XDG_SESSION_DESKTOP=wendroshell"] })"},
      {"empty command", StartSession{{}, {"A=b"}},
       R"({"type":"start_session","cmd":[],"env":["A=b"]})",
       R"(StartSession { cmd: [], env: ["A=b"] })"},
      {"cancel_session", CancelSession{}, R"({"type":"cancel_session"})", "CancelSession"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.script({FakeGreetd::reply(R"({"type":"success"})")});
    auto connection = greetd_connect();
    ASSERT_TRUE(connection.ok());
    auto reply = greetd_roundtrip(*connection, c.request);
    ASSERT_TRUE(reply.ok()) << reply.error().to_string();
    EXPECT_EQ(server_.requests(), std::vector<std::string>{c.body});
    std::string shown = request_text(c.request);
    EXPECT_EQ(shown, c.shown);
    // Asked of each row, though only the password row could fail it: the other texts never contain
    // these letters.
    EXPECT_EQ(shown.find("p\u00e4"), std::string::npos) << "the password shows";
  }
}

// Undoes the fixture's SetUp first, so that the variable is really missing. TearDown may unset it
// a second time without harm.
TEST_F(GreetdClientTest, ConnectErrors) {
  ::unsetenv("GREETD_SOCK");
  auto unset = greetd_connect();
  ASSERT_FALSE(unset.ok());
  EXPECT_EQ(unset.error().to_string(), "GREETD_SOCK isn't set (run me from greetd)");
  // The missing variable has to be noticed before a connection is made, so the running server must
  // have seen none.
  EXPECT_EQ(server_.connections(), 0);

  ::setenv("GREETD_SOCK", (dir_ / "missing.sock").c_str(), 1);
  // The folder exists but the socket in it does not, which gives the system's "No such file" text
  // behind the client's own words.
  auto missing = greetd_connect();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "connecting to greetd: No such file or directory");
}

TEST(GreetdMessagesTest, ReplyTextForm) {
  struct Case {
    const char* name;
    Response response;
    std::string text;
  };
  const Case cases[] = {
      {"success", ResponseSuccess{}, "Success"},
      {"error", ResponseError{"auth_error", "bad \"pw\""},
       R"(Error { error_type: "auth_error", description: "bad \"pw\"" })"},
      {"prompt with escapes", ResponseAuthMessage{"visible", "a\\b\n\t\x1b\u00e9\u0085"},
       "AuthMessage { auth_message_type: \"visible\", auth_message: "
       "\"a\\\\b\\n\\t\\u{1b}\u00e9\\u{85}\" }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(response_text(c.response), c.text);
  }
}

}  // namespace
}  // namespace wendro::greeter
