#include "greeter/login_conversation.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/file_io.hpp"
#include "greeter/testsupport/fake_greetd.hpp"
#include "testing/test_env.hpp"

namespace wendro::greeter {
namespace {

using testsupport::FakeGreetd;

const std::string kCreate = R"({"type":"create_session","username":"ann"})";
const std::string kPassword = R"({"type":"post_auth_message_response","response":"hunter2"})";
const std::string kNull = R"({"type":"post_auth_message_response","response":null})";
const std::string kStart =
    R"({"type":"start_session","cmd":["wendroshell-session"],)"
    R"("env":["XDG_SESSION_TYPE=wayland","XDG_SESSION_DESKTOP=wendroshell"]})";
const std::string kCancel = R"({"type":"cancel_session"})";

FakeGreetd::Step success() { return FakeGreetd::reply(R"({"type":"success"})"); }
FakeGreetd::Step prompt(const std::string& type, const std::string& text) {
  return FakeGreetd::reply(R"({"type":"auth_message","auth_message_type":")" + type +
                           R"(","auth_message":")" + text + "\"}");
}
FakeGreetd::Step error(const std::string& type, const std::string& description) {
  return FakeGreetd::reply(R"({"type":"error","error_type":")" + type +
                           R"(","description":")" + description + "\"}");
}

class LoginConversationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("GREETD_SOCK", server_.path().c_str(), 1);
    old_home_ = ::getenv("HOME") ? ::getenv("HOME") : "";
    ::setenv("HOME", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("GREETD_SOCK");
    ::setenv("HOME", old_home_.c_str(), 1);
  }
  std::optional<std::string> last_user() {
    auto text = base::read_file(dir_ / "wendro-last-user");
    if (!text) return std::nullopt;
    return *text;
  }

  testing::TempDir dir_;
  FakeGreetd server_{dir_ / "greetd.sock"};
  std::string old_home_;
};

TEST_F(LoginConversationTest, Transcripts) {
  struct Case {
    const char* name;
    std::vector<FakeGreetd::Step> replies;
    std::string password;
    std::vector<std::string> requests;
    LoginOutcome outcome;
  };
  const Case cases[] = {
      {"no prompt", {success(), success()}, "hunter2", {kCreate, kStart}, std::nullopt},
      {"password prompt",
       {prompt("secret", "Password: "), success(), success()},
       "hunter2",
       {kCreate, kPassword, kStart},
       std::nullopt},
      {"info then secret",
       {prompt("info", "Welcome"), prompt("secret", "Password: "), success(), success()},
       "hunter2",
       {kCreate, kNull, kPassword, kStart},
       std::nullopt},
      {"error prompt answered with null",
       {prompt("error", "Bad finger"), prompt("visible", "Password: "), success(), success()},
       "hunter2",
       {kCreate, kNull, kPassword, kStart},
       std::nullopt},
      {"secret then visible",
       {prompt("secret", "Password: "), prompt("visible", "  Code: "), success()},
       "hunter2",
       {kCreate, kPassword, kCancel},
       "This account needs more than a password (Code:)."},
      {"auth_error",
       {prompt("secret", "Password: "), error("auth_error", "pam said no"), success()},
       "hunter2",
       {kCreate, kPassword, kCancel},
       "Wrong username or password."},
      {"another error shows its description",
       {error("error", "x"), success()},
       "hunter2",
       {kCreate, kCancel},
       "x"},
      {"start_session error with auth_error",
       {success(), error("auth_error", "no such session"), success()},
       "hunter2",
       {kCreate, kStart, kCancel},
       "no such session"},
      {"a prompt answering start_session",
       {success(), prompt("secret", "Again: ")},
       "hunter2",
       {kCreate, kStart},
       "unexpected answer from greetd: AuthMessage { auth_message_type: \"secret\", "
       "auth_message: \"Again: \" }"},
      {"end of file after create_session",
       {FakeGreetd::hang_up()},
       "hunter2",
       {kCreate},
       "unexpected end of file"},
      {"unreadable reply", {FakeGreetd::reply("{}")}, "hunter2", {kCreate},
       "bad greetd response: missing key \"type\""},
      {"empty password as the empty text",
       {prompt("secret", "Password: "), success(), success()},
       "",
       {kCreate, R"({"type":"post_auth_message_response","response":""})", kStart},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink((dir_ / "wendro-last-user").c_str());
    server_.script(c.replies);
    SecretString password(c.password);
    LoginOutcome outcome = login_conversation("ann", password, {"wendroshell-session"});
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(server_.requests(), c.requests);
    EXPECT_EQ(server_.connections(), 1);
    EXPECT_EQ(last_user(), c.outcome ? std::nullopt : std::optional<std::string>("ann"));
  }
}

TEST_F(LoginConversationTest, NoSocket) {
  ::unsetenv("GREETD_SOCK");
  SecretString password("pw");
  EXPECT_EQ(login_conversation("ann", password, {"x"}),
            "GREETD_SOCK isn't set (run me from greetd)");
  ::setenv("GREETD_SOCK", (dir_ / "nothing.sock").c_str(), 1);
  EXPECT_EQ(login_conversation("ann", password, {"x"}),
            "connecting to greetd: No such file or directory");
  EXPECT_EQ(server_.connections(), 0);
}

TEST_F(LoginConversationTest, TrimmedNameIsSentAndSaved) {
  const std::vector<SessionEntry> sessions = {{"WendroShell", {"wendroshell-session"}},
                                              {"Sway", {"sway", "--unsupported-gpu"}}};
  auto inputs = make_login_inputs(" \t ann\u00a0 ", "pw ", sessions, 1);
  ASSERT_TRUE(inputs);
  EXPECT_EQ(inputs->login_name, "ann");
  EXPECT_EQ(inputs->password.text(), "pw ");  // never trimmed
  EXPECT_EQ(inputs->command, sessions[1].cmd);
  server_.script({success(), success()});
  EXPECT_EQ(login_conversation(inputs->login_name, inputs->password, inputs->command),
            std::nullopt);
  EXPECT_EQ(server_.requests().front(), kCreate);
  EXPECT_EQ(server_.requests().back(),
            R"({"type":"start_session","cmd":["sway","--unsupported-gpu"],)"
            R"("env":["XDG_SESSION_TYPE=wayland","XDG_SESSION_DESKTOP=wendroshell"]})");
  EXPECT_EQ(last_user(), "ann");
}

TEST(LoginInputsTest, Choices) {
  const std::vector<SessionEntry> sessions = {{"A", {"a"}}, {"B", {"b"}}};
  EXPECT_FALSE(make_login_inputs(" \u3000 ", "pw", sessions, 0));
  EXPECT_EQ(make_login_inputs("ann", "", sessions, -1)->command, sessions[0].cmd);
  EXPECT_TRUE(make_login_inputs("ann", "", sessions, 2)->command.empty());
  EXPECT_EQ(make_login_inputs("ann", "", sessions, 2)->password.text(), "");
}

}  // namespace
}  // namespace wendro::greeter
