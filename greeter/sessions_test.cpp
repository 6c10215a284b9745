#include "greeter/sessions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/file_io.hpp"
#include "testing/test_env.hpp"

namespace wendro::greeter {
namespace {

TEST(SessionEntryTest, Parse) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<SessionEntry> entry;
  };
  const Case cases[] = {
      {"name and command", "[Desktop Entry]\nName=Sway\nExec=sway\nType=Application\n",
       SessionEntry{"Sway", {"sway"}}},
      {"field codes left out", "[Desktop Entry]\nName=X\nExec=prog %U --flag %f\n",
       SessionEntry{"X", {"prog", "--flag"}}},
      {"no name: the first word", "[Desktop Entry]\nExec=  /usr/bin/labwc -s  x\n",
       SessionEntry{"/usr/bin/labwc", {"/usr/bin/labwc", "-s", "x"}}},
      {"empty name kept", "[Desktop Entry]\nName=\nExec=a\n", SessionEntry{"", {"a"}}},
      {"no exec", "[Desktop Entry]\nName=A\n", std::nullopt},
      {"only field codes", "[Desktop Entry]\nName=A\nExec=%U %f\n", std::nullopt},
      {"hidden", "[Desktop Entry]\nName=A\nExec=a\nHidden=true\n", std::nullopt},
      {"no display", "[Desktop Entry]\nNoDisplay=true\nName=A\nExec=a\n", std::nullopt},
      {"no display false", "[Desktop Entry]\nNoDisplay=false\nName=A\nExec=a\n",
       SessionEntry{"A", {"a"}}},
      {"a later false does not clear hidden",
       "[Desktop Entry]\nHidden=true\nHidden=false\nName=A\nExec=a\n", std::nullopt},
      {"hidden needs exactly true", "[Desktop Entry]\nHidden=True\nName=A\nExec=a\n",
       SessionEntry{"A", {"a"}}},
      {"later group does not override",
       "[Desktop Entry]\nName=Main\nExec=main\n[Desktop Action new]\nName=Other\nExec=other\n"
       "Hidden=true\n",
       SessionEntry{"Main", {"main"}}},
      {"lines before the first group do not count", "Name=Pre\nExec=pre\n[Desktop Entry]\n"
                                                    "Exec=main\n",
       SessionEntry{"main", {"main"}}},
      {"later keys replace earlier", "[Desktop Entry]\nName=A\nName=B\nExec=a\nExec=b c\n",
       SessionEntry{"B", {"b", "c"}}},
      {"localised names ignored, spaces trimmed",
       "  [Desktop Entry]  \r\n Name[de] = Deutsch\r\n Name = Plain \r\nExec = run it\r\n",
       SessionEntry{"Plain", {"run", "it"}}},
      {"line without equals skipped", "[Desktop Entry]\njunk\nExec=a=b\n",
       SessionEntry{"a=b", {"a=b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_session_entry(c.text), c.entry);
  }
}

class SessionListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_.sessions_dir = dir_ / "sessions";
    ::mkdir(paths_.sessions_dir.c_str(), 0755);
  }
  void write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(base::write_file_atomic(paths_.sessions_dir + "/" + name, text).ok());
  }
  static std::string entry(const std::string& name, const std::string& exec) {
    return "[Desktop Entry]\nName=" + name + "\nExec=" + exec + "\n";
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& session : list_sessions(paths_)) out.push_back(session.name);
    return out;
  }

  testing::TempDir dir_;
  GreeterPaths paths_;
};

TEST_F(SessionListTest, OrderAndFilter) {
  write("beta.desktop", entry("Beta", "beta"));
  write("alpha.desktop", entry("Alpha", "alpha"));
  write("safe.desktop", entry("WendroShell (safe)", "wendroshell-session --safe"));
  write("main.desktop", entry("WendroShell", "wendroshell-session"));
  write("Alph.desktop", entry("Alph", "alph"));                  // a prefix sorts first
  write("upper.DESKTOP", entry("Upper", "upper"));               // not lower case
  write("notes.txt", entry("Notes", "notes"));                   // not a session file
  write("broken.desktop", "[Desktop Entry]\nName=Broken\n");     // no command
  write("latin1.desktop", entry("Caf\xe9", "cafe"));             // not UTF-8
  ::mkdir((paths_.sessions_dir + "/dir.desktop").c_str(), 0755);  // unreadable as a file
  EXPECT_EQ(names(), (std::vector<std::string>{"WendroShell", "WendroShell (safe)", "Alph",
                                               "Alpha", "Beta"}));
}

TEST_F(SessionListTest, Defaults) {
  const std::vector<SessionEntry> fallback = {{"WendroShell", {"wendroshell-session"}}};
  EXPECT_EQ(list_sessions(paths_), fallback) << "empty folder";
  write("hidden.desktop", entry("H", "h") + "Hidden=true\n");
  EXPECT_EQ(list_sessions(paths_), fallback) << "nothing usable";
  paths_.sessions_dir = dir_ / "missing";
  EXPECT_EQ(list_sessions(paths_), fallback) << "missing folder";
}

}  // namespace
}  // namespace wendro::greeter
