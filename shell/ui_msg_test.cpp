/*
 * Table-driven checks of how page text becomes a `UiMsg`, which sender may send which kind, how
 * text is cut and quoted, and how idle minutes are read from settings. The message tests feed raw
 * JSON to `parse_ui_msg` and look at its optional result, while `may_send` is tested apart from
 * parsing, with kinds and sender names given directly. Rows carry a name or label for the trace,
 * so a failure inside a shared loop can be told apart.
 */
#include "shell/ui_msg.hpp"

#include <gtest/gtest.h>

#include "shell/idle_settings.hpp"
#include "shell/text_forms.hpp"

namespace wendro::shell {
namespace {

using K = UiMsg::Kind;

TEST(UiMsgTest, DecodesOrRefuses) {
  struct Case {
    const char* name;
    const char* text;
    bool readable;
    // Matters only for readable rows; a refused row leaves the default, which is not compared.
    K kind = K::kReady;
  };
  // Ids differ by message: `launch` takes a string and `job.cancel` a whole, non-negative number.
  // 4294967296 is one more than a 32-bit unsigned value can hold, so that window id is refused,
  // not wrapped to 0.
  const Case cases[] = {
      {"ready", R"({"type":"ready"})", true, K::kReady},
      {"unknown members ignored", R"({"type":"ready","x":[1,2]})", true, K::kReady},
      {"launch", R"({"type":"launch","id":"notes"})", true, K::kLaunch},
      {"job id as string", R"({"type":"job.cancel","id":"7"})", false},
      {"job id negative", R"({"type":"job.cancel","id":-1})", false},
      {"job id fractional", R"({"type":"job.cancel","id":7.5})", false},
      {"job id", R"({"type":"job.cancel","id":7})", true, K::kJobCancel},
      {"window id above u32", R"({"type":"toplevel.click","id":4294967296})", false},
      {"decide without accept", R"({"type":"job.decide","id":3})", false},
      {"decide", R"({"type":"job.decide","id":3,"accept":true})", true, K::kJobDecide},
      {"member twice", R"({"type":"launch","id":"a","id":"b"})", false},
      {"type twice", R"({"type":"ready","type":"ready"})", false},
      {"tag case", R"({"type":"Ready"})", false},
      {"no type", R"({"id":1})", false},
      {"not an object", R"(["ready"])", false},
      {"not json", "ready", false},
      {"system.do without arg", R"({"type":"system.do","action":"jobs.clear"})", true,
       K::kSystemDo},
      {"system.do without action", R"({"type":"system.do"})", false},
      {"rollback", R"({"type":"safe.rollback","id":"shell-panel","commit":"abc"})", true,
       K::kSafeRollback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto msg = parse_ui_msg(c.text);
    // Stops the test at the first wrong row, so the rows after it do not run.
    ASSERT_EQ(msg.has_value(), c.readable);
    if (msg) {
      EXPECT_EQ(msg->kind, c.kind);
    }
  }
}

TEST(UiMsgTest, CarriesMembers) {
  // The id is 2^64 - 1, which neither a signed 64-bit integer nor a double holds exactly, so a
  // detour through either would show here.
  auto decide = parse_ui_msg(R"({"type":"permission.decide","id":18446744073709551615,"allow":false})");
  ASSERT_TRUE(decide);
  EXPECT_EQ(decide->number, 18446744073709551615ull);
  EXPECT_FALSE(decide->flag);
  auto action = parse_ui_msg(R"({"type":"system.do","action":"dnd.set","arg":{"on":true}})");
  ASSERT_TRUE(action);
  EXPECT_EQ(action->text, "dnd.set");
  EXPECT_EQ(action->arg, nlohmann::json({{"on", true}}));
  // A missing `arg` arrives as JSON null, with the message still readable.
  auto bare = parse_ui_msg(R"({"type":"system.do","action":"x"})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->arg.is_null());
}

TEST(UiMsgTest, PermissionTable) {
  struct Case {
    K kind;
    const char* sender;
    bool allowed;
  };
  // Permission goes by the pair: `launcher` may launch but not toggle itself, and `panel` may
  // cancel a job but not decide a permission. An unknown sender still gets `kPageError` through.
  const Case cases[] = {
      {K::kReady, "osd", true},          {K::kPageError, "anything", true},
      {K::kLaunch, "panel", false},      {K::kLaunch, "launcher", true},
      {K::kLauncherToggle, "desktop", true}, {K::kLauncherToggle, "launcher", false},
      {K::kJobCancel, "panel", true},    {K::kJobCancel, "system", false},
      {K::kPermissionDecide, "prompt", true}, {K::kPermissionDecide, "panel", false},
      {K::kSafeShow, "panel", true},     {K::kSafeLeave, "panel", false},
      {K::kSystemOpen, "desktop", true}, {K::kSystemDo, "panel", false},
      {K::kRun, "", false},
  };
  for (const Case& c : cases) {
    // The kind is an enum class, so it is cast to its number for the label.
    SCOPED_TRACE(std::string(c.sender) + " " + std::to_string(static_cast<int>(c.kind)));
    EXPECT_EQ(may_send(c.kind, c.sender), c.allowed);
  }
}

TEST(TextFormsTest, CutsAndQuotes) {
  // Counts characters, not bytes: "hé" is two characters in three bytes.
  EXPECT_EQ(cut_chars("héllo", 2), "hé");
  EXPECT_EQ(cut_chars("abc", 10), "abc");
  // Bytes that are not valid UTF-8 count one each and are kept. The literal is split because `a`
  // is a hex digit and would otherwise join the escape before it.
  EXPECT_EQ(cut_chars("\xff\xfe" "a", 2), "\xff\xfe");
  EXPECT_EQ(cut_chars(std::string(300, 'x'), 200).size(), 200u);
  EXPECT_EQ(debug_quoted("a \"b\"\\\n\x01"), "\"a \\\"b\\\"\\\\\\n\\u{1}\"");
  EXPECT_EQ(debug_optional(std::optional<std::string>("x")), "Some(\"x\")");
  EXPECT_EQ(debug_optional(std::optional<std::string>()), "None");
  EXPECT_EQ(debug_optional(std::optional<std::uint64_t>(12)), "Some(12)");
}

TEST(IdleSettingsTest, ReadsMinutes) {
  struct Case {
    const char* name;
    const char* settings;
    IdleMinutes expected;
  };
  // Expected pairs are lock minutes, then screen-off minutes. Each member falls back by itself:
  // 5000 is capped to 1440 while the absent one stays 15. Zero is a value of its own, not a
  // request for the default.
  const Case cases[] = {
      {"defaults", "{}", {10, 15}},
      {"values", R"({"lock_after_minutes":1,"screen_off_after_minutes":0})", {1, 0}},
      {"capped", R"({"lock_after_minutes":5000})", {1440, 15}},
      {"negative", R"({"lock_after_minutes":-3})", {10, 15}},
      {"string", R"({"lock_after_minutes":"7"})", {10, 15}},
      {"fraction", R"({"screen_off_after_minutes":2.5})", {10, 15}},
      {"not an object", "null", {10, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(idle_minutes_from(nlohmann::json::parse(c.settings)), c.expected);
  }
}

}  // namespace
}  // namespace wendro::shell
