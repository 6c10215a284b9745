/*
 * Pins the exact wording and markup of the update texts, so a change to any string or to the line
 * order shows up here. No display is needed, since the functions under test return plain strings.
 */
#include "host/system/updates_model.hpp"

#include <gtest/gtest.h>

#include "testing/test_env.hpp"

namespace wendro::host::system {
namespace {

TEST(UpdatesSummary, CountsNotesAndRestart) {
  struct Case {
    std::size_t count;
    std::optional<std::string> note;
    bool restart;
    const char* markup;
    const char* button;
  };
  // The counts cover the three wordings: none, one and several. The last case sets both note and
  // restart to fix their order, with the note before the restart line.
  const Case cases[] = {
      {0, std::nullopt, false,
       "<b>Your software is up to date.</b>\n<span alpha='60%'>Not checked yet.</span>",
       "Install update"},
      {1, std::nullopt, false,
       "<b>1 update is ready to install.</b>\n<span alpha='60%'>Not checked yet.</span>",
       "Install update"},
      {3, std::string("Updates installed."), true,
       "<b>3 updates are ready to install.</b>\n<span alpha='60%'>Not checked yet.</span>\n"
       "Updates installed.\n<b>Restart the computer to finish installing updates.</b>",
       "Install updates"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(updates_summary_markup(c.count, "Not checked yet.", c.note, c.restart), c.markup);
    EXPECT_EQ(install_button_label(c.count), c.button);
  }
}

TEST(UpdatesSummary, LastChecked) {
  testing::TempDir dir;
  EXPECT_EQ(last_checked_text(dir / "missing"), "Not checked yet.");
  // The temporary folder stands in for the package lists; it exists, so its modification time can
  // be read.
  std::string text = last_checked_text(dir.path());
  EXPECT_TRUE(text.starts_with("Last checked ")) << text;
  EXPECT_TRUE(text.ends_with(".")) << text;
  // "Last checked " is 13 characters long, so index 13 is where the day begins.
  EXPECT_NE(text.substr(13, 1), " ");  // the day's padding is trimmed
}

TEST(UpdatesSummary, FinishNotes) {
  // With code 0 the output plays no part in the note.
  EXPECT_EQ(update_finish_note(0, "anything\n", "apt-update"), std::nullopt);
  EXPECT_EQ(update_finish_note(0, "", "apt-upgrade"), "Updates installed.");
  // With no output to quote, code 126 gets a fixed explanation; it is the status pkexec gives when
  // the password dialog is dismissed.
  EXPECT_EQ(update_finish_note(126, "", "apt-update"),
            "<span foreground='#ff6b81'>Couldn't check: the password prompt was cancelled or "
            "refused</span>");
  // Only the first line of the output reaches the note, and its angle brackets must come out
  // escaped or the label's markup would break.
  EXPECT_EQ(update_finish_note(100, "E: <lock> held\nmore\n", "apt-upgrade"),
            "<span foreground='#ff6b81'>Couldn't install: E: &lt;lock&gt; held</span>");
  EXPECT_EQ(
      update_running_markup("apt-update"),
      "<b>Checking for updates…</b>\n<span alpha='60%'>Enter your password when asked.</span>");
}

}  // namespace
}  // namespace wendro::host::system
