/*
 * Checks how report text is read and how a report is summed up, without running a host. Unreadable
 * texts need only fail; for readable ones the summary is compared as well.
 */
#include "daemon/jobs/smoke_run.hpp"

#include <gtest/gtest.h>

namespace wendro::daemon::jobs {
namespace {

TEST(SmokeReportTest, ParseAndSummary) {
  struct Case {
    const char* name;
    std::string text;
    bool readable;
    std::string summary;  // of a readable report
  };
  // The first case has `ok` true and still expects the fallback sentence, because the summary
  // looks only at the two lists and not at `ok`.
  const std::vector<Case> cases = {
      {"host form", R"({"errors":[],"failures":[],"ok":true,"screenshot":null})", true,
       "the app didn't pass its smoke test"},
      {"empty object", "{}", true, "the app didn't pass its smoke test"},
      {"unknown keys ignored", R"({"x":1,"ok":false,"failures":["f"]})", true, "f"},
      {"errors first, three each",
       R"({"errors":["e1","e2","e3","e4"],"failures":["f1","f2"]})", true, "e1; e2; e3; f1; f2"},
      {"repeated key", R"({"ok":true,"ok":false})", false, ""},
      {"not an object", "[]", false, ""},
      {"not json", "{", false, ""},
      {"wrong type", R"({"ok":"yes"})", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_smoke_report(c.text);
    ASSERT_EQ(r.ok(), c.readable);
    if (r.ok()) {
      EXPECT_EQ(smoke_summary(*r), c.summary);
    }
  }
  // A path given as text must come through unchanged, unlike the null in the first case above.
  auto ok = parse_smoke_report(R"({"ok":true,"screenshot":"/x/smoke.png"})");
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok->ok);
  EXPECT_EQ(ok->screenshot, "/x/smoke.png");
}

}  // namespace
}  // namespace wendro::daemon::jobs
