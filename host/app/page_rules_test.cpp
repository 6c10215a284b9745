/*
 * Pins the page-facing rules that can be tested without opening a window: which methods reach the
 * daemon, how sizes are bounded, the exact reply script, where a page may navigate and how text is
 * cut. Most tests are tables of inputs with the expected result, and each case is traced by its
 * input or name. The expected strings are exact, so a change in wording or JSON layout shows up
 * here.
 */
#include <gtest/gtest.h>

#include "host/app/app_web_view.hpp"
#include "host/app/app_window.hpp"
#include "host/app/page_bridge.hpp"
#include "host/app/text_cut.hpp"

namespace wendro::host::app {
namespace {

using nlohmann::json;

// The refused names sit close to accepted ones: a prefix without its dot, a whole name with
// something after it, and a different letter case.
TEST(PageRules, ForwardedMethods) {
  struct Case {
    const char* method;
    bool forwarded;
  };
  const Case cases[] = {
      {"storage.get", true},
      {"files.read", true},
      {"net.fetch", true},
      {"documents.list", true},
      {"intents.open", true},
      {"settings.get", true},
      {"theme.get", true},
      {"notify", true},
      {"settings", false},
      {"storage", false},
      {"storageXget", false},
      {"notify.x", false},
      {"notifyx", false},
      {"theme.set", false},
      {"apps.launch", false},
      {"host.hello", false},
      {"", false},
      {"Storage.get", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(is_forwarded_method(c.method), c.forwarded);
  }
}

// The bounds match those of "window.setSize". Each case checks both sides, so a bad width is seen
// not to spoil a good height: 640.5 by 480 gives 200 by 480.
TEST(PageRules, WindowSize) {
  struct Case {
    const char* name;
    json params;
    int width;
    int height;
  };
  const Case cases[] = {
      {"clamped both ways", json{{"width", 50}, {"height", 5000}}, 200, 3000},
      {"only a height", json{{"height", 400}}, 200, 400},
      {"fraction", json{{"width", 640.5}, {"height", 480}}, 200, 480},
      {"in range", json{{"width", 640}, {"height", 480}}, 640, 480},
      {"negative", json{{"width", -900}, {"height", -1}}, 200, 150},
      {"beyond 64 bits", json::parse(R"({"width":18446744073709551615,"height":"400"})"), 200, 150},
      {"text", json{{"width", "640"}}, 200, 150},
      {"not an object", json::array({640, 480}), 200, 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clamp_dimension(c.params, "width", 200, 4000), c.width);
    EXPECT_EQ(clamp_dimension(c.params, "height", 150, 3000), c.height);
  }
}

// The object is built with "b" first but printed with "a" first, because the JSON library sorts
// keys.
TEST(PageRules, ReplyScriptAndErrorBar) {
  EXPECT_EQ(reply_script(6, true, json{{"b", 1}, {"a", nullptr}}),
            "window.__wendroReply && window.__wendroReply(6, true, {\"a\":null,\"b\":1});");
  EXPECT_EQ(reply_script(0, false, json{{"message", "x"}}),
            "window.__wendroReply && window.__wendroReply(0, false, {\"message\":\"x\"});");
  EXPECT_EQ(error_bar_text("boom", true), "This app hit an error: boom. Fix it?");
  EXPECT_EQ(error_bar_text("boom", false), "This app hit an error: boom");
}

// The scheme is matched with its letter case, and "about:blank" only as a whole, so adding "#x" is
// enough to refuse it.
TEST(PageRules, Navigation) {
  struct Case {
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      {"wendro://app/other.html", true},
      {"wendro://x", true},
      {"wendro://", true},
      {"about:blank", true},
      {"about:blank#x", false},
      {"https://example.com", false},
      {"file:///etc/passwd", false},
      {"WENDRO://app/", false},
      {"data:text/html,x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(allow_navigation(c.address), c.allowed);
  }
}

// Every leading "./" is removed, not just the first.
TEST(PageRules, StartAddress) {
  EXPECT_EQ(start_address("src/index.html"), "wendro://app/src/index.html");
  EXPECT_EQ(start_address("./src/index.html"), "wendro://app/src/index.html");
  EXPECT_EQ(start_address("././index.html"), "wendro://app/index.html");
}

// The "é" takes two bytes in UTF-8, so two characters of "héllo" are three bytes; a cut by bytes
// would split the letter.
TEST(TextCut, CharactersNotBytes) {
  EXPECT_EQ(cut_chars("héllo", 2), "hé");
  EXPECT_EQ(cut_chars("abc", 10), "abc");
  EXPECT_EQ(cut_chars(std::string(300, 'x'), 160).size(), 160u);
  EXPECT_EQ(trim_space("  a b \n"), "a b");
  EXPECT_EQ(trim_space("   "), "");
}

}  // namespace
}  // namespace wendro::host::app
