// The system windows built in this process on a headless cage, driven through their widgets,
// against recording fakes of pkexec, apt, dpkg-query, lsblk, findmnt and hostname and the fake
// AccountsService on a private bus.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "host/system/install_deb_window.hpp"
#include "host/system/install_disk_window.hpp"
#include "host/system/testsupport/headless_cage.hpp"
#include "host/system/testsupport/private_system_bus.hpp"
#include "host/system/updates_window.hpp"
#include "host/system/users_window.hpp"
#include "host/system/window_frame.hpp"
#include "testing/test_env.hpp"

namespace wendro::host::system {
namespace {

using testsupport::find_all;
using testsupport::find_button;
using testsupport::pump_until;
using testsupport::shows;

// Starts one cage for the whole test program. The cage has to run before start_system_window,
// which needs a display to connect to, and the member keeps it alive until the environment is
// destroyed.
class CageEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto cage = testsupport::HeadlessCage::start();
    ASSERT_TRUE(cage.ok()) << cage.error().to_string();
    cage_.emplace(std::move(*cage));
    auto started = start_system_window("wendro.system-tests", "System windows");
    ASSERT_TRUE(started.ok()) << started.error().to_string();
  }

 private:
  std::optional<testsupport::HeadlessCage> cage_;
};

// Registered while statics are initialised, before the tests run. GoogleTest takes ownership of
// the environment, so nothing here deletes it.
const auto* const kCage = ::testing::AddGlobalTestEnvironment(new CageEnvironment);

// Gives each test its own folder with account files, fake tools and logs, and points every path in
// SystemPaths into it. Tests change what the fake helper does by writing the file "helper", and
// check what was asked of it in "pkexec.log".
class SystemWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sub : {"bin", "icons", "lists", "efi", "run"}) {
      std::filesystem::create_directories(dir_ / sub);
    }
    paths_.passwd = dir_ / "passwd";
    paths_.group = dir_ / "group";
    paths_.icons_dir = dir_ / "icons";
    paths_.apt_lists = dir_ / "lists";
    paths_.reboot_required = dir_ / "reboot-required";
    paths_.efi_dir = dir_ / "efi";
    // The users window is expected to list two rows from these three accounts: root, with user ID
    // 0, stays out. The commas after "Ada L" separate further fields and must not show up in the
    // name.
    write("passwd",
          "root:x:0:0:root:/root:/bin/bash\n"
          "ada:x:1000:1000:Ada L,,,:/home/ada:/bin/bash\n"
          "bob:x:1001:1001:Bob:/home/bob:/bin/bash\n");
    // Membership of sudo is what makes ada an administrator in the list; bob has none and shows as
    // standard.
    write("group", "sudo:x:27:ada\n");
    // pkexec records the helper's arguments and standard input, then plays DIR/helper.
    tool("pkexec", "shift\necho \"$*\" >> '" + dir_ / "pkexec.log" +
                       "'\n"
                       "case \"$1\" in add-user|set-password|install-disk) printf 'stdin: ' >> '" +
                       dir_ / "pkexec.log" + "'; cat >> '" + dir_ / "pkexec.log" +
                       "';; esac\n"
                       "[ -f '" +
                       dir_ / "helper" + "' ] && . '" + dir_ / "helper" + "'\nexit 0");
    // Kept so that TearDown can put it back; otherwise the next test would look for its tools in
    // this test's folder as well.
    old_path_ = ::getenv("PATH");
    ::setenv("PATH", (dir_ / "bin:" + old_path_).c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    ::setenv("USER", "ada", 1);
  }
  void TearDown() override {
    // The windows go first, then the events still waiting are run while the fakes are on PATH, so
    // that nothing left over reaches the next test.
    for (GtkWidget* w : windows_) gtk_widget_destroy(w);
    pump_until([] { return !g_main_context_pending(nullptr); });
    ::setenv("PATH", old_path_.c_str(), 1);
  }

  // A failed assertion returns from this helper only, not from the test that called it; the
  // failure is still recorded.
  void write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(base::write_file_atomic(dir_ / name, text).ok());
  }
  void tool(const std::string& name, const std::string& body) {
    ASSERT_TRUE(
        base::write_file_atomic(dir_ / "bin/" + name, "#!/bin/sh\n" + body + "\n", 0755).ok());
  }
  // A file that can't be read gives an empty string, so comparing "pkexec.log" with "" checks that
  // the helper was never started.
  std::string read(const std::string& name) {
    auto text = base::read_file(dir_ / name);
    return text ? *text : std::string();
  }
  // Registers the window for TearDown to destroy and hands it back. Call it once for each window,
  // or it would be destroyed twice.
  GtkWidget* keep(GtkWidget* window) {
    windows_.push_back(window);
    return window;
  }

  testing::TempDir dir_;
  SystemPaths paths_;
  std::string old_path_;
  std::vector<GtkWidget*> windows_;
};

/// A form dialog's entries in row order (a grid lists its children newest first).
std::vector<GtkWidget*> form_entries(GtkDialog* dialog) {
  auto entries = find_all(GTK_WIDGET(dialog), GTK_TYPE_ENTRY);
  auto row = [](GtkWidget* entry) {
    int top = 0;
    // The row comes from the grid's "top-attach" child property, so the entries' direct parent
    // must be a GtkGrid.
    gtk_container_child_get(GTK_CONTAINER(gtk_widget_get_parent(entry)), entry, "top-attach", &top,
                            nullptr);
    return top;
  };
  std::sort(entries.begin(), entries.end(),
            [&](GtkWidget* a, GtkWidget* b) { return row(a) < row(b); });
  return entries;
}

// GTK returns the label's text without its markup, so the expected strings can be written plainly.
std::string markup_text(GtkWidget* label) { return gtk_label_get_text(GTK_LABEL(label)); }

TEST_F(SystemWindowTest, UsersWindowListsAndChangesAccounts) {
  // The fake service starts before the window is built and writes the calls it gets to
  // accounts.log, which is compared further down.
  auto bus =
      testsupport::PrivateSystemBus::start(dir_.path(), dir_ / "accounts.log", {"ada=", "bob="});
  ASSERT_TRUE(bus.ok()) << bus.error().to_string();
  auto state = build_users_window(paths_);
  keep(state->window);
  auto rows = find_all(state->list, GTK_TYPE_LIST_BOX_ROW);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_STREQ(gtk_widget_get_name(rows[0]), "ada");
  // The "you" comes from USER, which the fixture sets to ada.
  EXPECT_TRUE(shows(state->list, "Ada L\nAdministrator · you"));
  EXPECT_TRUE(shows(state->list, "Bob\nStandard"));
  EXPECT_EQ(state->selected, "ada");
  // The signed-in user's own page offers no removal; the same search succeeds once bob is
  // selected.
  EXPECT_EQ(find_button(state->page, "Remove user…"), nullptr);

  gtk_list_box_select_row(GTK_LIST_BOX(state->list), GTK_LIST_BOX_ROW(rows[1]));
  EXPECT_EQ(state->selected, "bob");
  ASSERT_NE(find_button(state->page, "Remove user…"), nullptr);

  // The full name goes to AccountsService on Enter.
  auto entries = find_all(state->page, GTK_TYPE_ENTRY);
  ASSERT_EQ(entries.size(), 1u);
  // The spaces around the name test the trimming: the service must be sent "Robert" alone.
  gtk_entry_set_text(GTK_ENTRY(entries[0]), "  Robert  ");
  g_signal_emit_by_name(entries[0], "activate");
  // The window is insensitive while a job runs, so the tests wait for it to become sensitive again
  // as the sign that the job is over.
  EXPECT_FALSE(gtk_widget_get_sensitive(state->window));
  EXPECT_EQ(markup_text(state->status), "Saving the name…");
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_sensitive(state->window); }));
  EXPECT_EQ(markup_text(state->status), "Name saved.");
  EXPECT_EQ(read("accounts.log"), "SetRealName bob Robert missing\n");

  // The administrator switch runs the helper; a refusal shows its line without the prefix.
  write("helper", "echo 'root-helper: root-helper: not today' >&2; exit 1");
  // The fake helper prints the prefix twice, and the status must show "not today" with both
  // removed.
  auto switches = find_all(state->page, GTK_TYPE_SWITCH);
  ASSERT_EQ(switches.size(), 1u);
  gtk_switch_set_active(GTK_SWITCH(switches[0]), TRUE);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_sensitive(state->window); }));
  EXPECT_EQ(read("pkexec.log"), "set-admin bob yes\n");
  EXPECT_EQ(markup_text(state->status), "not today");
  // Looked up again, because a page rebuilt after the job would leave the earlier pointer
  // dangling.
  switches = find_all(state->page, GTK_TYPE_SWITCH);
  EXPECT_FALSE(gtk_switch_get_active(GTK_SWITCH(switches[0])));  // the files say standard
}

TEST_F(SystemWindowTest, UsersWindowAddFormChecksAndSends) {
  auto state = build_users_window(paths_);
  keep(state->window);
  // The user name follows the full name; a listed name is refused before anything runs.
  testsupport::answer_next_dialog([](GtkDialog* dialog) {
    auto entries = form_entries(dialog);
    gtk_entry_set_text(GTK_ENTRY(entries[0]), "Bob Builder");
    // Typing the full name has already filled in the user name: "Bob Builder" suggests "bob",
    // which is taken.
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entries[1])), "bob");
    gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
  });
  // The answer is queued before this call because the dialog is opened and answered inside it; the
  // status can be read as soon as it returns.
  add_user(state);
  EXPECT_EQ(markup_text(state->status), "There's already a user with that name.");
  EXPECT_EQ(read("pkexec.log"), "");

  testsupport::answer_next_dialog([](GtkDialog* dialog) {
    auto entries = form_entries(dialog);
    // In row order the entries are full name, user name, password and repeated password. The
    // second is left alone here, so the "carol" in the log is the suggested name.
    gtk_entry_set_text(GTK_ENTRY(entries[0]), "Carol Ann");
    gtk_entry_set_text(GTK_ENTRY(entries[2]), "pass word");
    gtk_entry_set_text(GTK_ENTRY(entries[3]), "pass word");
    auto checks = find_all(GTK_WIDGET(dialog), GTK_TYPE_CHECK_BUTTON);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(checks[0]), TRUE);
    gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
  });
  add_user(state);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_sensitive(state->window); }));
  // The fake joins its arguments with spaces, so "Carol Ann" appears without a visible boundary.
  // The ticked box becomes the final "admin", and the password appears only on the standard input
  // line.
  EXPECT_EQ(read("pkexec.log"), "add-user carol Carol Ann admin\nstdin: pass word\n");
  EXPECT_EQ(markup_text(state->status), "User added.");

  // A new password must be typed twice alike; the helper gets it on its standard input.
  testsupport::answer_next_dialog([](GtkDialog* dialog) {
    auto entries = form_entries(dialog);
    // The first entry must hide what is typed, since this dialog asks for passwords only.
    EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(entries[0])));
    gtk_entry_set_text(GTK_ENTRY(entries[0]), "one");
    gtk_entry_set_text(GTK_ENTRY(entries[1]), "two");
    gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
  });
  g_signal_emit_by_name(find_button(state->page, "Change password…"), "clicked");
  EXPECT_EQ(markup_text(state->status), "The passwords don't match.");
  testsupport::answer_next_dialog([](GtkDialog* dialog) {
    auto entries = form_entries(dialog);
    gtk_entry_set_text(GTK_ENTRY(entries[0]), " new pw ");
    gtk_entry_set_text(GTK_ENTRY(entries[1]), " new pw ");
    gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
  });
  g_signal_emit_by_name(find_button(state->page, "Change password…"), "clicked");
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_sensitive(state->window); }));
  EXPECT_EQ(markup_text(state->status), "Password changed.");
  // The log still holds the add-user run, so the new entry is searched for instead of compared
  // whole. Unlike the full name, the password keeps its outer spaces.
  EXPECT_NE(read("pkexec.log").find("set-password ada\nstdin:  new pw \n"), std::string::npos)
      << read("pkexec.log");

  // Cancelling the password prompt of the remove job.
  write("helper", "exit 126");
  // The second row is bob, who can be removed. The fake pkexec sources the helper file, so its
  // "exit 126" ends pkexec itself, and with no output this reads as a refused prompt.
  gtk_list_box_select_row(GTK_LIST_BOX(state->list),
                          GTK_LIST_BOX_ROW(find_all(state->list, GTK_TYPE_LIST_BOX_ROW)[1]));
  testsupport::answer_next_dialog(
      [](GtkDialog* dialog) { gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT); });
  g_signal_emit_by_name(find_button(state->page, "Remove user…"), "clicked");
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_sensitive(state->window); }));
  EXPECT_EQ(markup_text(state->status), "the password prompt was cancelled or refused");
  // A refused removal must leave the same user selected.
  EXPECT_EQ(state->selected, "bob");
}

TEST_F(SystemWindowTest, UpdatesWindowListsAndRuns) {
  // The "Listing..." line is a heading and must not count, so three lines give two updates.
  tool("apt",
       "echo 'Listing...'\n"
       "echo 'bash/stable 5.2.15-2+b3 amd64 [upgradable from: 5.2.15-2]'\n"
       "echo 'curl/stable 7.88.1-10+deb12u6 amd64 [upgradable from: 7.88.1-10]'");
  // An empty file is enough: its presence alone brings the restart sentence.
  write("reboot-required", "");
  auto state = build_updates_window(paths_);
  keep(state->window);
  std::string summary = markup_text(state->summary);
  // The text after "Last checked" depends on the time, so only the start and the end of the
  // summary are compared.
  EXPECT_TRUE(summary.starts_with("2 updates are ready to install.\nLast checked ")) << summary;
  EXPECT_TRUE(summary.ends_with("\nRestart the computer to finish installing updates.")) << summary;
  EXPECT_TRUE(shows(state->packages, "5.2.15-2 → 5.2.15-2+b3"));
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(state->install_button)), "Install updates");

  // The error line goes to standard error between two ordinary lines. It must be chosen over
  // "tail", whichever order the two pipes are read in.
  write("helper", "echo 'Hit: lists'\necho 'E: lists are locked' >&2\necho tail\nexit 100");
  gtk_button_clicked(GTK_BUTTON(state->check_button));
  EXPECT_FALSE(gtk_widget_get_sensitive(state->check_button));
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_sensitive(state->check_button); }));
  EXPECT_EQ(read("pkexec.log"), "apt-update\n");
  summary = markup_text(state->summary);
  // The line breaks on both sides show that the failure has a line of its own and that more text
  // follows it.
  EXPECT_NE(summary.find("\nCouldn't check: E: lists are locked\n"), std::string::npos) << summary;
}

TEST_F(SystemWindowTest, PackageInstallerDescribesAndInstallsTheCopy) {
  std::filesystem::create_directories(dir_ / "pkg/DEBIAN");
  write(
      "pkg/DEBIAN/control",
      "Package: wendro-sample\nVersion: 1.2\nArchitecture: all\nMaintainer: Ada <ada@example.org>\n"
      "Installed-Size: 2048\nDescription: a sample package\n A longer text.\n");
  base::ChildSpec build;
  build.argv = {"dpkg-deb", "--root-owner-group", "--build", dir_ / "pkg", dir_ / "sample.deb"};
  build.out = base::Stdio::kNull;
  auto built = base::run_captured(build);
  ASSERT_TRUE(built.ok() && built->status.success());
  // The fake reports the package as installed only once the marker file exists. The helper script
  // creates that file, so the window can move from "Not installed yet." to "Installed." only after
  // the run.
  tool("dpkg-query",
       "[ -f '" + dir_ / "installed" + "' ] && printf 'install ok installed\\t1.2'\nexit 0");
  write("helper", "echo 'Unpacking wendro-sample'\ntouch '" + dir_ / "installed" + "'\nexit 0");

  auto state = build_install_deb_window(dir_ / "sample.deb");
  ASSERT_TRUE(state.ok()) << state.error().to_string();
  keep((*state)->window);
  GtkWidget* window = (*state)->window;
  EXPECT_TRUE(shows(window, "wendro-sample  1.2"));
  EXPECT_TRUE(shows(window, "a sample package"));
  // Installed-Size counts units of 1024 bytes, so 2048 of them show as 2.0 MB.
  EXPECT_TRUE(shows(window, "2.0 MB"));
  EXPECT_EQ(markup_text((*state)->status), "Not installed yet.");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON((*state)->install_button)), "Install");

  // Read before the click, so the log can be compared with the path of the window's own copy, not
  // with the sample.deb that was passed in.
  std::string copy = (*state)->copy->path();
  gtk_button_clicked(GTK_BUTTON((*state)->install_button));
  ASSERT_TRUE(pump_until([&] { return markup_text((*state)->status) == "Installed."; }));
  EXPECT_EQ(read("pkexec.log"), "install-deb " + copy + "\n");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON((*state)->cancel_button)), "Close");
  EXPECT_FALSE(gtk_widget_get_sensitive((*state)->install_button));
  EXPECT_NE((*state)->log.find("Unpacking wendro-sample\n"), std::string::npos);

  write("notdeb", "text");
  // A file that exists but isn't a package still opens a window, which explains the problem. A
  // missing file gives an error and no window.
  auto unreadable = build_install_deb_window(dir_ / "notdeb");
  ASSERT_TRUE(unreadable.ok());
  keep((*unreadable)->window);
  EXPECT_TRUE(shows((*unreadable)->window, "This isn't a Debian package WendroShell can read."));
  EXPECT_FALSE(build_install_deb_window(dir_ / "missing.deb").ok());
}

TEST_F(SystemWindowTest, InstallDiskWindowValidatesAndRuns) {
  // With -J the fake lists two disks. Other calls print sda1 and its parent sda, which leads from
  // a mounted partition to the disk that holds it.
  tool("lsblk",
       "case \"$1\" in -J) echo '{\"blockdevices\":["
       "{\"name\":\"sda\",\"size\":500107862016,\"model\":\"Live\",\"type\":\"disk\",\"ro\":false,"
       "\"tran\":\"usb\"},"
       "{\"name\":\"sdb\",\"size\":64023257088,\"model\":\"Target\",\"type\":\"disk\",\"ro\":false,"
       "\"tran\":\"sata\"}]}';;"
       " *) printf 'sda1 part\\n└─sda disk\\n';; esac");
  // Only the question about the live medium's mount point is answered, with /dev/sda1. Together
  // with lsblk's answer this marks sda as the running disk, so its choice is disabled and sdb is
  // preselected.
  tool("findmnt", "[ \"$3\" = /run/live/medium ] && echo /dev/sda1\nexit 0");
  tool("hostname", "echo live-pc");
  auto state = build_install_disk_window(paths_);
  keep(state->window);
  ASSERT_EQ(state->radios.size(), 2u);
  // Sizes are decimal: 500107862016 bytes show as 500 GB.
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(state->radios[0])),
               "Live (USB) · 500 GB · /dev/sda  (WendroShell is running from this disk)");
  EXPECT_FALSE(gtk_widget_get_sensitive(state->radios[0]));
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(state->radios[1])));
  // The computer name is what the fake hostname printed, and the user name comes from USER.
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(state->computer_entry)), "live-pc");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(state->user_entry)), "ada");

  gtk_entry_set_text(GTK_ENTRY(state->password_entry), "secret");
  gtk_entry_set_text(GTK_ENTRY(state->again_entry), "secret");
  gtk_button_clicked(GTK_BUTTON(state->install_button));
  // The disk, names and passwords are all filled in by now, so the unticked box is the one thing
  // that stops the run, and the log stays empty.
  EXPECT_EQ(markup_text(state->message), "Tick the box to confirm that the disk is erased.");
  EXPECT_EQ(read("pkexec.log"), "");

  write("helper", "echo 'Copying the system…'\necho 'root-helper: note'\nexit 0");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(state->confirm), TRUE);
  gtk_button_clicked(GTK_BUTTON(state->install_button));
  // The button's new label marks success, so waiting for it covers both the helper's run and the
  // window's change.
  ASSERT_TRUE(pump_until([&] {
    return std::string(gtk_button_get_label(GTK_BUTTON(state->install_button))) == "Shut down";
  }));
  // The disk, user and computer name travel as arguments, while the password goes through standard
  // input and stays out of the command line.
  EXPECT_EQ(read("pkexec.log"), "install-disk /dev/sdb ada live-pc\nstdin: secret\n");
  EXPECT_TRUE(markup_text(state->message).starts_with("WendroShell is installed.\n"));
  EXPECT_FALSE(gtk_widget_get_sensitive(state->form));
}

TEST_F(SystemWindowTest, InstallDiskWindowNeedsUefi) {
  tool("lsblk", "exit 1");
  // The missing folder is what makes the window report a legacy BIOS start. The call works because
  // the fixture's folder is empty.
  std::filesystem::remove(dir_ / "efi");
  auto state = build_install_disk_window(paths_);
  keep(state->window);
  EXPECT_TRUE(
      markup_text(state->message).starts_with("This computer was started in legacy BIOS mode."));
  EXPECT_FALSE(gtk_widget_get_sensitive(state->install_button));
  // The failing lsblk leaves no disks to offer, so this message appears along with the BIOS one.
  EXPECT_TRUE(shows(state->window,
                    "There's no disk to install on: it needs another disk of at least 8 GB."));
}

}  // namespace
}  // namespace wendro::host::system
