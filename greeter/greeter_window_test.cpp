/*
 * Drives the greeter window inside this process on a headless cage, then runs the greeter program
 * on compositors of its own. A global environment starts the shared compositor and initialises GTK
 * once; the fixture then gives every test a new directory, shell scripts in place of system tools
 * and a fake greetd reached through GREETD_SOCK. A test writes its files first, because `build()`
 * reads them, then clicks or emits signals and lets the main loop run until the log-in has
 * finished. The program tests reuse the fixture, so the requests of the started greeter land in
 * the same fake server.
 */
#include "greeter/greeter_window.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "base/file_io.hpp"
#include "greeter/login_form.hpp"
#include "greeter/users.hpp"
#include "greeter/testsupport/fake_greetd.hpp"
#include "greeter/testsupport/headless_compositor.hpp"
#include "testing/png_colours.hpp"
#include "testing/screen_picture.hpp"
#include "testing/test_env.hpp"

namespace wendro::greeter {
namespace {

using testsupport::FakeGreetd;

// Indexes into `power_buttons`. Suspend owns index 0, which holds null when it is not offered, so
// these two stay the same either way.
constexpr std::size_t kRestart = 1, kShutDown = 2;

/// One headless cage for the whole binary; the window shows on it, built in this process.
class CageEnvironment : public ::testing::Environment {
 public:
  // An ASSERT returns from this function at once, so the later steps can rely on a running
  // compositor and an initialised GTK.
  void SetUp() override {
    const std::string display_file = dir_ / "display";
    // The shell inside cage announces its display name through the file and then sleeps. Cage ends
    // together with its client, so the sleep is what keeps the compositor up for the tests.
    auto cage = testsupport::HeadlessCompositor::start(
        {"cage", "--", "sh", "-c",
         testsupport::HeadlessCompositor::announce_display(display_file, "sleep 600")},
        display_file);
    ASSERT_TRUE(cage.ok()) << cage.error().to_string();
    cage_.emplace(std::move(*cage));
    ::setenv("WAYLAND_DISPLAY", cage_->display().c_str(), 1);
    ::setenv("GDK_BACKEND", "wayland", 1);
    // GDK picks its backend and display during initialisation, so both variables have to be set
    // before this call. The style sheet comes after it because it needs the default screen.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK cannot reach the compositor";
    auto css = install_greeter_css();
    ASSERT_TRUE(css.ok()) << css.error().to_string();
  }
  // Ends the compositor here, while `dir_`, which holds its display file, still exists.
  void TearDown() override { cage_.reset(); }

 private:
  testing::TempDir dir_;
  std::optional<testsupport::HeadlessCompositor> cage_;
};

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment and deletes it, so nothing here may do so.
const auto* const kCage = ::testing::AddGlobalTestEnvironment(new CageEnvironment);

// Root plus `people` ordinary users, with uids counting up from 1000. `passwd_of(1)` adds
// "user0:x:1000:1000:Person 0,,,:/home/user0:/bin/bash"; the tests expect "Person 0" without the
// commas as the display name, and root never offered as a user.
std::string passwd_of(int people) {
  std::string text = "root:x:0:0:root:/root:/bin/bash\n";
  for (int i = 0; i < people; ++i) {
    std::string name = "user" + std::to_string(i);
    text += name + ":x:" + std::to_string(1000 + i) + ":1000:Person " + std::to_string(i) +
            ",,,:/home/" + name + ":/bin/bash\n";
  }
  return text;
}

class GreeterWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_ = {dir_ / "passwd", dir_ / "sessions", dir_ / "icons"};
    for (const char* sub : {"sessions", "icons", "home", "bin"}) ::mkdir((dir_ / sub).c_str(), 0755);
    // A real machine that can suspend; AccountsService knows nobody; systemctl refuses.
    tool("systemd-detect-virt", "exit 1");
    // The script matches on all its arguments joined: a call that mentions CanSuspend is answered
    // with yes, and any other call fails.
    tool("busctl", "case \"$*\" in *CanSuspend*) echo 's \"yes\"' ;; *) exit 1 ;; esac");
    // `/` binds tighter than `+`, so the log path is complete before it is joined into the script.
    // Each call appends its arguments as one line, which lets a test see both what ran and how
    // often.
    tool("systemctl", "echo \"$*\" >> '" + dir_ / "systemctl.log" +
                          "'\necho 'Access denied' >&2\nexit 1");
    // Saved before the variables are replaced below. `getenv` gives null for an unset variable,
    // which a std::string cannot be built from, hence the fallback to an empty one.
    old_path_ = ::getenv("PATH") ? ::getenv("PATH") : "";
    old_home_ = ::getenv("HOME") ? ::getenv("HOME") : "";
    ::setenv("PATH", (dir_ / "bin:" + old_path_).c_str(), 1);
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("GREETD_SOCK", server_.path().c_str(), 1);
    // The defaults for every test are two users and one session, so the user row exists and the
    // session choice stays hidden. A test that needs something else overwrites these files before
    // it builds.
    write("passwd", passwd_of(2));
    session("wendroshell.desktop", "WendroShell", "wendroshell-session");
  }
  // The window state is let go first, while the environment still points to this test's directory
  // and socket.
  void TearDown() override {
    ui_.reset();
    ::setenv("PATH", old_path_.c_str(), 1);
    ::setenv("HOME", old_home_.c_str(), 1);
    ::unsetenv("GREETD_SOCK");
  }

  // ASSERT needs a function returning void, and a failure leaves only this helper: the calling
  // test carries on with the failure recorded.
  void write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(base::write_file_atomic(dir_ / name, text).ok());
  }
  // Writing the same name again replaces the tool, as the Suspend check does with busctl. The mode
  // is set after the write because the file has to exist by then.
  void tool(const std::string& name, const std::string& body) {
    write("bin/" + name, "#!/bin/sh\n" + body + "\n");
    ::chmod((dir_ / ("bin/" + name)).c_str(), 0755);
  }
  void session(const std::string& file, const std::string& name, const std::string& exec) {
    write("sessions/" + file, "[Desktop Entry]\nName=" + name + "\nExec=" + exec + "\n");
  }
  // The new window is complete before `ui_` lets go of the old one. A reference or widget pointer
  // from an earlier call must not be used after the next.
  GreeterUi& build() {
    ui_ = build_greeter_ui(paths_);
    return *ui_;
  }
  /// Runs the main loop's pending work until `done` holds, for at most 10 seconds.
  static bool iterate_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The condition is tested before anything is dispatched, so one that already holds returns
    // without running the loop. Otherwise all ready events are handled without blocking, then a
    // short sleep gives the log-in time to progress.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Copying into a string makes comparisons go by content instead of by address, and keeps the
  // text after the entry changes.
  static std::string text(GtkEntry* entry) { return gtk_entry_get_text(entry); }
  static std::string label(GtkButton* button) { return gtk_button_get_label(button); }
  static bool has_class(GtkButton* button, const char* name) {
    return gtk_style_context_has_class(gtk_widget_get_style_context(GTK_WIDGET(button)), name);
  }
  // The window's own focus widget, which GTK tracks even while the compositor has not made the
  // window active.
  GtkWidget* focus() { return gtk_window_get_focus(GTK_WINDOW(ui_->window)); }

  // Declared ahead of `server_`, whose initialiser builds the socket path from it. Members are
  // destroyed in reverse order, so the directory also outlives the server.
  testing::TempDir dir_;
  GreeterPaths paths_;
  FakeGreetd server_{dir_ / "greetd.sock"};
  std::shared_ptr<GreeterUi> ui_;
  std::string old_path_, old_home_;
};

TEST_F(GreeterWindowTest, UserRowAndPreselection) {
  struct Case {
    const char* name;
    int people;
    std::optional<std::string> last_user;
    std::size_t buttons;
    bool row;
    std::string preselected;
  };
  // With ten users the row stops at user7, yet user9 is still preselected: the last user need not
  // have a button. An unknown last user falls back to the first in the list, or to an empty name
  // when there are no users.
  const Case cases[] = {
      {"one user: no row, preselected", 1, std::nullopt, 0, false, "user0"},
      {"two users", 2, std::nullopt, 2, true, "user0"},
      {"ten users: the first eight", 10, "user9", 8, true, "user9"},
      {"last user not in the list", 3, "ghost", 3, true, "user0"},
      {"no users", 0, "ghost", 0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("passwd", passwd_of(c.people));
    ::unlink((dir_ / "home/wendro-last-user").c_str());
    // Any record from the previous case has just been removed, so nullopt really means that no
    // last user is known.
    if (c.last_user) write("home/wendro-last-user", *c.last_user + "\n");
    GreeterUi& ui = build();
    EXPECT_EQ(ui.user_row != nullptr, c.row);
    // One user or none leaves the row null rather than hidden, so it must be checked before use.
    if (ui.user_row) {
      EXPECT_TRUE(gtk_widget_get_visible(ui.user_row));
    }
    ASSERT_EQ(ui.user_buttons.size(), c.buttons);
    for (std::size_t i = 0; i < c.buttons; ++i) {
      EXPECT_EQ(ui.user_button_names[i], "user" + std::to_string(i));
    }
    EXPECT_EQ(text(ui.user_entry), c.preselected);
    EXPECT_EQ(gtk_widget_get_visible(ui.large_avatar), !c.preselected.empty());
    // `substr(4)` drops "user" and keeps the number: "user9" gives "Person 9".
    EXPECT_EQ(ui.avatar.display_name,
              c.preselected.empty() ? "" : "Person " + c.preselected.substr(4));
    // Focus on the password when a name is there, else on the name.
    EXPECT_EQ(focus(), c.preselected.empty() ? GTK_WIDGET(ui.user_entry)
                                             : GTK_WIDGET(ui.password_entry));
  }
}

TEST_F(GreeterWindowTest, PickingAUser) {
  write("passwd", passwd_of(3));
  GreeterUi& ui = build();
  // Filled first, so that the empty field after the click shows that picking a user cleared it.
  gtk_entry_set_text(ui.password_entry, "typed");
  gtk_button_clicked(ui.user_buttons[2]);
  EXPECT_EQ(text(ui.user_entry), "user2");
  EXPECT_EQ(text(ui.password_entry), "");
  EXPECT_EQ(focus(), GTK_WIDGET(ui.password_entry));
  EXPECT_EQ(ui.avatar.display_name, "Person 2");
  // Enter in the name moves on to the password.
  gtk_widget_grab_focus(GTK_WIDGET(ui.user_entry));
  // "activate" is the signal Enter emits. Picking the user had already put the focus on the
  // password, so it was moved to the name first; otherwise the next check would hold without any
  // handler.
  g_signal_emit_by_name(ui.user_entry, "activate");
  EXPECT_EQ(focus(), GTK_WIDGET(ui.password_entry));
}

TEST_F(GreeterWindowTest, Heights) {
  GreeterUi& ui = build();
  struct Case {
    int height;
    bool clock, row, avatar;
  };
  // Both limits count as tall enough: 600 shows the row and avatar but not the clock, and 640
  // shows everything. The second 599 and the 1080 run on the same window, so parts must hide again
  // and come back.
  const Case cases[] = {
      {599, false, false, false}, {600, false, true, true}, {640, true, true, true},
      {599, false, false, false}, {1080, true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    fit_clock_to_monitor(ui, c.height);
    fit_card_to_monitor(ui, c.height);
    EXPECT_EQ(gtk_widget_get_visible(ui.clock), c.clock);
    EXPECT_EQ(gtk_widget_get_visible(ui.date), c.clock);
    EXPECT_EQ(gtk_widget_get_visible(ui.user_row), c.row);
    EXPECT_EQ(gtk_widget_get_visible(ui.large_avatar), c.avatar);
  }
  // Two spaces trim to an empty name. The handler is called by hand so that the test chooses the
  // height instead of the real monitor.
  gtk_entry_set_text(ui.user_entry, "  ");
  on_user_changed(ui, 1080);
  fit_card_to_monitor(ui, 1080);
  EXPECT_FALSE(gtk_widget_get_visible(ui.large_avatar)) << "no name, no avatar";
  gtk_entry_set_text(ui.user_entry, "user1");
  // On a low monitor the avatar stays hidden but still takes on the new name, so it is right once
  // there is room for it.
  on_user_changed(ui, 599);
  EXPECT_FALSE(gtk_widget_get_visible(ui.large_avatar));
  EXPECT_EQ(ui.avatar.display_name, "Person 1");
  // The test does not set the size of the headless monitor, so only a positive height is expected.
  EXPECT_GT(monitor_height(ui.window), 0);
}

TEST_F(GreeterWindowTest, SessionChoice) {
  {
    GreeterUi& ui = build();
    EXPECT_FALSE(ui.session_choice_shown) << "one session: no choice";
    // Even when the choice is hidden its first entry is active, so a log-in has a session to
    // start.
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(ui.session_choice)), 0);
  }
  // The new file is only picked up by the next `build()`. The block above keeps its reference from
  // being used past that point.
  session("beta.desktop", "Beta", "beta-session --x %U");
  GreeterUi& ui = build();
  ASSERT_TRUE(ui.session_choice_shown);
  ASSERT_EQ(ui.sessions.size(), 2u);
  EXPECT_EQ(ui.sessions[1].name, "Beta");
  gtk_combo_box_set_active(GTK_COMBO_BOX(ui.session_choice), 1);
  // The first success answers create_session without asking for a password; the second answers
  // start_session.
  server_.script({FakeGreetd::reply(R"({"type":"success"})"),
                  FakeGreetd::reply(R"({"type":"success"})")});
  start_login(ui_);
  ASSERT_TRUE(iterate_until([&] { return !ui.logging_in; }));
  EXPECT_TRUE(ui.done);
  // The field code `%U` is dropped and the rest split into arguments: "beta-session --x %U"
  // becomes "beta-session" and "--x". The environment is the same as for the stock session.
  EXPECT_EQ(server_.requests().back(),
            R"({"type":"start_session","cmd":["beta-session","--x"],)"
            R"("env":["XDG_SESSION_TYPE=wayland","XDG_SESSION_DESKTOP=wendroshell"]})");
}

TEST_F(GreeterWindowTest, LogInQuitsTheLoop) {
  GreeterUi& ui = build();
  server_.script({FakeGreetd::reply(
                      R"({"type":"auth_message","auth_message_type":"secret","auth_message":"Password: "})"),
                  FakeGreetd::reply(R"({"type":"success"})"),
                  FakeGreetd::reply(R"({"type":"success"})")});
  gtk_entry_set_text(ui.user_entry, "  user1 ");
  gtk_entry_set_text(ui.password_entry, "s3cret");
  gtk_button_clicked(GTK_BUTTON(ui.login_button));
  // The click disables these widgets before it returns. They have to be checked here, before the
  // main loop gets a chance to finish the log-in.
  EXPECT_FALSE(gtk_widget_get_sensitive(ui.login_button));
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(ui.password_entry)));
  EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(ui.session_choice)));
  bool timed_out = false;
  // A way out of `gtk_main()` in case the log-in never quits it; the flag tells the two endings
  // apart.
  guint guard = g_timeout_add_seconds(10, [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, &timed_out);
  gtk_main();
  ASSERT_FALSE(timed_out) << "the log-in never ended the loop";
  // After a timeout the source has already removed itself, and the ASSERT above returns before
  // this line. After a log-in it must be removed by hand, or it would later write to a dead local
  // and quit some other loop.
  g_source_remove(guard);
  EXPECT_TRUE(ui.done);
  // The name is sent trimmed, the password as typed, and each request goes out in this order.
  EXPECT_EQ(server_.requests(),
            (std::vector<std::string>{
                R"({"type":"create_session","username":"user1"})",
                R"({"type":"post_auth_message_response","response":"s3cret"})",
                R"({"type":"start_session","cmd":["wendroshell-session"],)"
                R"("env":["XDG_SESSION_TYPE=wayland","XDG_SESSION_DESKTOP=wendroshell"]})"}));
  EXPECT_EQ(*base::read_file(dir_ / "home/wendro-last-user"), "user1");
}

TEST_F(GreeterWindowTest, FailuresKeepTheFormEditable) {
  GreeterUi& ui = build();
  struct Case {
    const char* name;
    std::vector<FakeGreetd::Step> replies;
    std::string message;
  };
  const Case cases[] = {
      {"wrong password",
       {FakeGreetd::reply(R"({"type":"error","error_type":"auth_error","description":"x"})"),
        FakeGreetd::reply(R"({"type":"success"})")},
       "Wrong username or password."},
      {"greetd hangs up", {FakeGreetd::hang_up()}, "unexpected end of file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.script(c.replies);
    gtk_entry_set_text(ui.user_entry, "user0");
    gtk_entry_set_text(ui.password_entry, "wrong");
    // Puts the focus on the name, so that finding it on the password afterwards shows that the
    // failure moved it there.
    gtk_widget_grab_focus(GTK_WIDGET(ui.user_entry));
    g_signal_emit_by_name(ui.password_entry, "activate");
    EXPECT_TRUE(ui.logging_in);
    ASSERT_TRUE(iterate_until([&] { return !ui.logging_in; }));
    EXPECT_FALSE(ui.done);
    EXPECT_EQ(gtk_label_get_text(ui.message), c.message);
    EXPECT_EQ(text(ui.password_entry), "");
    EXPECT_EQ(text(ui.user_entry), "user0");
    EXPECT_EQ(focus(), GTK_WIDGET(ui.password_entry));
    EXPECT_TRUE(gtk_widget_get_sensitive(ui.login_button));
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(ui.user_entry)));
    // Starts as TRUE, so the check below can only pass if the property was really read as
    // inactive.
    gboolean spinning = TRUE;
    g_object_get(ui.spinner, "active", &spinning, nullptr);
    EXPECT_FALSE(spinning);
  }
  // The last user is recorded by a successful log-in only, and neither failure above was one.
  EXPECT_FALSE(base::read_file(dir_ / "home/wendro-last-user").ok());

  // An empty name starts nothing.
  int connections = server_.connections();
  gtk_entry_set_text(ui.user_entry, " \t");
  gtk_button_clicked(GTK_BUTTON(ui.login_button));
  EXPECT_FALSE(ui.logging_in);
  // `gtk_label_get_text` returns a char pointer; wrapping the expected text in a string makes this
  // compare the characters, not two addresses.
  EXPECT_EQ(gtk_label_get_text(ui.message), std::string("Enter your username."));
  EXPECT_EQ(focus(), GTK_WIDGET(ui.user_entry));
  // The cases above have already connected, so the count is compared with its earlier value
  // instead of zero.
  EXPECT_EQ(server_.connections(), connections);
}

TEST_F(GreeterWindowTest, PowerButtons) {
  GreeterUi& ui = build();
  ASSERT_NE(ui.power_buttons[0], nullptr) << "Suspend is offered";
  GtkButton* restart = ui.power_buttons[kRestart];
  GtkButton* shut_down = ui.power_buttons[kShutDown];

  gtk_button_clicked(restart);
  EXPECT_EQ(label(restart), "Restart now?");
  EXPECT_TRUE(has_class(restart, "confirm"));
  // Only one action waits for confirmation at a time: arming Shut down puts Restart back to its
  // normal label and style.
  gtk_button_clicked(shut_down);
  EXPECT_EQ(label(restart), "\U0001F504 Restart");
  EXPECT_FALSE(has_class(restart, "confirm"));
  EXPECT_EQ(label(shut_down), "Shut down now?");
  reset_confirmation(ui, "reboot");  // Restart's timer: Shut down stays armed
  EXPECT_EQ(label(shut_down), "Shut down now?");
  EXPECT_FALSE(base::read_file(dir_ / "systemctl.log").ok()) << "nothing ran yet";

  gtk_button_clicked(shut_down);  // the second click runs it; systemctl refuses
  // The log is compared whole, so this also shows that the command ran exactly once.
  EXPECT_EQ(*base::read_file(dir_ / "systemctl.log"), "--check-inhibitors=no poweroff\n");
  // The reason is what systemctl wrote to its error output, without the line break that echo
  // added.
  EXPECT_EQ(gtk_label_get_text(ui.message), std::string("Couldn't shut down: Access denied"));
  EXPECT_EQ(label(shut_down), "\u23FB Shut down");
  EXPECT_FALSE(has_class(shut_down, "confirm"));

  // Without CanSuspend there is no Suspend button.
  tool("busctl", "echo 's \"no\"'");
  EXPECT_EQ(build().power_buttons[0], nullptr);
}

}  // namespace
}  // namespace wendro::greeter

namespace wendro::greeter {
namespace {

/// The real program, started by a headless compositor of its own.
class GreeterProgramTest : public GreeterWindowTest {
 protected:
  /// Takes pictures with grim until one shows the drawn window, for at most a minute.
  bool wait_for_picture(const std::string& display) {
    std::string png = dir_ / "shot.png";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      // Either step may fail while the compositor or the window is still starting, so both are
      // simply retried. Asking for 16 colours keeps a plain background from passing as the window.
      if (testing::take_screen_picture(display, png) && testing::png_colours(png, 7) >= 16) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
  }
  void type(const std::string& display, std::vector<std::string> args) {
    base::ChildSpec wtype;
    wtype.argv = {"wtype"};
    wtype.argv.insert(wtype.argv.end(), args.begin(), args.end());
    // Set for the child only; this process keeps WAYLAND_DISPLAY pointing at the shared cage.
    wtype.env_overrides = {"WAYLAND_DISPLAY=" + display};
    auto run = base::run_captured(std::move(wtype));
    ASSERT_TRUE(run.ok()) << run.error().to_string();
    ASSERT_TRUE(run->status.success()) << run->err;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
};

TEST_F(GreeterProgramTest, ShowsUnderCageWithoutTalkingToGreetd) {
  // Replies are ready, so a greeter that did send something would be answered and its request
  // recorded.
  server_.script({FakeGreetd::reply(R"({"type":"success"})"),
                  FakeGreetd::reply(R"({"type":"success"})")});
  auto cage = testsupport::HeadlessCompositor::start(
      {"cage", "--", "sh", "-c",
       testsupport::HeadlessCompositor::announce_display(
           dir_ / "display", "'" + testing::program("wendro-greeter") + "'")},
      dir_ / "display");
  ASSERT_TRUE(cage.ok()) << cage.error().to_string();
  EXPECT_TRUE(wait_for_picture(cage->display())) << "the window never showed";
  // The child is cage, which ends with its client, so a cage that is still running means the
  // greeter is too.
  EXPECT_FALSE(cage->child().try_wait()) << "the greeter ended by itself";
  EXPECT_TRUE(server_.requests().empty()) << "a request went out before any input";
  EXPECT_EQ(server_.connections(), 0);
}

TEST_F(GreeterProgramTest, TypedLogInUnderSway) {
  server_.script({FakeGreetd::reply(
                      R"({"type":"auth_message","auth_message_type":"secret","auth_message":"Password:"})"),
                  FakeGreetd::reply(R"({"type":"success"})"),
                  FakeGreetd::reply(R"({"type":"success"})")});
  // The session runs the greeter, notes its exit status and ends itself.
  write("session.sh",
        testsupport::HeadlessCompositor::announce_display(
            dir_ / "display", "sh -c '\"" + testing::program("wendro-greeter") + "\"; echo $? > \"" +
                                  dir_ / "status" + "\"; swaymsg exit'") + "\n");
  // The background is one solid colour, so a picture taken before the greeter has drawn does not
  // reach the required number of colours.
  write("sway.conf", "output * bg #000000 solid_color\nexec sh '" + dir_ / "session.sh" + "'\n");
  auto sway = testsupport::HeadlessCompositor::start({"sway", "-c", dir_ / "sway.conf"},
                                                     dir_ / "display");
  ASSERT_TRUE(sway.ok()) << sway.error().to_string();
  ASSERT_TRUE(wait_for_picture(sway->display())) << "the window never showed";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // With a preselected name the password entry has the focus: step back to the name, which
  // selects it, so typing replaces it.
  // One virtual keyboard for the whole sequence. wtype adds each new key to its keymap as it
  // meets it, and GTK's key bindings only know the keys of the first few keymaps: so Return
  // and the Tabs come first, in moves that end where they started (Enter in the name only
  // moves on to the password). With a preselected name the password entry has the focus.
  std::vector<std::string> keys = {"-d", "30", "-s", "300"};
  // Shift is held, the key that Shift+Tab produces is pressed, and Shift is released: one step
  // back in the focus order.
  const std::vector<std::string> back = {"-M", "shift", "-k", "ISO_Left_Tab", "-m", "shift"};
  // The started program lists the machine's own users, not those in `paths_`. Without any, no name
  // is preselected and the focus is on the name already, so stepping back would leave it.
  if (!list_login_users(GreeterPaths::system()).empty()) {
    keys.insert(keys.end(), back.begin(), back.end());
  }
  keys.insert(keys.end(), {"-k", "Return"});
  keys.insert(keys.end(), back.begin(), back.end());
  // Then as a person types it: the name (replacing the selected one), Tab, the password,
  // Enter. The trailing pause keeps the keyboard alive until the last key is delivered.
  keys.insert(keys.end(), {"ann", "-k", "Tab", "pa ss", "-k", "Return", "-s", "300"});
  type(sway->display(), keys);
  // The installed program reads the machine's own session files: the first one is started.
  std::string start = R"({"type":"start_session","cmd":[)";
  const auto cmd = list_sessions(GreeterPaths::system()).front().cmd;
  // Joins the arguments as JSON strings, with a comma before each but the first: the arguments a
  // and b become "a","b".
  for (std::size_t i = 0; i < cmd.size(); ++i) start += (i ? ",\"" : "\"") + cmd[i] + "\"";
  start += R"(],"env":["XDG_SESSION_TYPE=wayland","XDG_SESSION_DESKTOP=wendroshell"]})";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Sway exits through the session script once the greeter has ended, so its end means the
  // requests and the status file are complete. Running into the deadline is not a failure here;
  // the checks below report it.
  while (std::chrono::steady_clock::now() < deadline && !sway->child().try_wait()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(server_.requests(),
            (std::vector<std::string>{
                R"({"type":"create_session","username":"ann"})",
                R"({"type":"post_auth_message_response","response":"pa ss"})",
                start}));
  auto code = base::read_file(dir_ / "status");
  ASSERT_TRUE(code.ok()) << "the greeter did not end";
  EXPECT_EQ(*code, "0\n");
}

}  // namespace
}  // namespace wendro::greeter
