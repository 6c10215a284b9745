/*
 * Runs the account, last-user and picture functions against a scratch directory that stands in for
 * the passwd file, the icons directory, HOME and the front of PATH. Each test gets a new fixture,
 * so files written by one test are not seen by the next. The busctl stub leaves a log behind, and
 * the picture test reads that log to tell whether the stock file was enough or the fallback ran.
 */
#include "greeter/users.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "base/file_io.hpp"
#include "testing/test_env.hpp"

namespace wendro::greeter {
namespace {

// Only ann, plus and bob are expected in the list. Ids 0, 999 and 60000 fall outside the accepted
// range, nol and fal have shells that refuse a login, six has six fields instead of seven, and
// 1005a and -1006 do not count as ids. The plus line shows that a leading plus sign and a carriage
// return at the end are tolerated.
const char* kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "ann:x:1000:1000:Ann Lee,,,:/home/ann:/bin/bash\n"
    "svc:x:999:999::/:/bin/bash\n"
    "big:x:60000:60000::/:/bin/bash\n"
    "nol:x:1001:1001::/:/usr/sbin/nologin\n"
    "fal:x:1002:1002::/:/bin/false\n"
    "six:x:1003:1003::/home/six\n"
    "plus:x:+1004:1004::/home/plus:/bin/zsh\r\n"
    "bad:x:1005a:1005::/:/bin/bash\n"
    "neg:x:-1006:1006::/:/bin/bash\n"
    "bob:x:1007:1007::/home/bob:/bin/bash\n"
    "bob:x:1008:1008:Robert:/home/bob:/bin/bash\n";

class GreeterUsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_.passwd = dir_ / "passwd";
    paths_.icons_dir = dir_ / "icons";
    ::mkdir(paths_.icons_dir.c_str(), 0755);
    ::mkdir((dir_ / "home").c_str(), 0755);
    ::mkdir((dir_ / "bin").c_str(), 0755);
    write("passwd", kPasswd);
    // AccountsService is out of reach: every busctl call fails, and is counted.
    write("bin/busctl", "#!/bin/sh\necho \"$*\" >> '" + dir_ / "busctl.log" + "'\nexit 1\n");
    ::chmod((dir_ / "bin/busctl").c_str(), 0755);
    old_home_ = ::getenv("HOME") ? ::getenv("HOME") : "";
    // The scratch bin directory goes in front of the old PATH, so the stub is found before a real
    // busctl while the shell's other tools stay reachable.
    old_path_ = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("PATH", (dir_ / "bin:" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("HOME", old_home_.c_str(), 1);
    ::setenv("PATH", old_path_.c_str(), 1);
  }
  // A failed assertion here returns from this helper only; the test is marked as failed but its
  // body runs on.
  void write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(base::write_file_atomic(dir_ / name, text).ok());
  }

  testing::TempDir dir_;
  GreeterPaths paths_;
  std::string old_home_, old_path_;
};

TEST_F(GreeterUsersTest, LoginUsersAndFullNames) {
  EXPECT_EQ(list_login_users(paths_), (std::vector<std::string>{"ann", "plus", "bob", "bob"}));
  struct Case {
    const char* login;
    const char* full;
  };
  // Ann's commas are cut off, bob's empty first entry gives way to Robert in the second, and Ann
  // with a capital matches no account, so the name comes back unchanged.
  const Case cases[] = {
      {"ann", "Ann Lee"}, {"plus", "plus"}, {"bob", "Robert"}, {"eve", "eve"}, {"Ann", "Ann"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.login);
    EXPECT_EQ(user_full_name(paths_, c.login), c.full);
  }
  // One bad byte at the end spoils the whole file, so even ann, whose line is intact, falls back
  // to her login name.
  write("passwd", std::string(kPasswd) + "\xff\n");  // no longer UTF-8: unreadable
  EXPECT_TRUE(list_login_users(paths_).empty());
  EXPECT_EQ(user_full_name(paths_, "ann"), "ann");
  paths_.passwd = dir_ / "missing";
  EXPECT_TRUE(list_login_users(paths_).empty());
}

TEST_F(GreeterUsersTest, LastUser) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::optional<std::string> read;
  };
  const Case cases[] = {
      {"a name and a line end", "ann\n", "ann"},
      {"surrounding space", " \tann \r\n", "ann"},
      {"only spaces", "   ", std::nullopt},
      {"empty", "", std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink((dir_ / "home/wendro-last-user").c_str());
    if (c.file) write("home/wendro-last-user", *c.file);
    EXPECT_EQ(read_last_user(), c.read);
  }
  save_last_user("zo\u00eb");
  EXPECT_EQ(*base::read_file(dir_ / "home/wendro-last-user"), "zo\u00eb");  // no line end
  EXPECT_EQ(read_last_user(), "zo\u00eb");

  ::unsetenv("HOME");
  EXPECT_EQ(read_last_user(), std::nullopt);
  save_last_user("nobody-saved");  // does nothing, and does not fail
  ::setenv("HOME", (dir_ / "missing-home").c_str(), 1);
  save_last_user("ann");  // the write fails; ignored
  // The directory was not created by the failed save either, so there is still nothing to read.
  EXPECT_EQ(read_last_user(), std::nullopt);
}

TEST_F(GreeterUsersTest, StockPictureIsCutSquare) {
  // A 300 x 200 picture: red, then 200 columns of green, then blue.
  avatars::PixbufPtr picture(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 300, 200));
  guchar* pixels = gdk_pixbuf_get_pixels(picture.get());
  int stride = gdk_pixbuf_get_rowstride(picture.get());
  // The centred square of a 300 x 200 picture starts at column (300 - 200) / 2 = 50 and ends at
  // 249, which is exactly the green part.
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 300; ++x) {
      guchar* p = pixels + y * stride + x * 3;
      p[0] = x < 50 ? 255 : 0;
      p[1] = x >= 50 && x < 250 ? 255 : 0;
      p[2] = x >= 250 ? 255 : 0;
    }
  }
  ASSERT_TRUE(gdk_pixbuf_save(picture.get(), (paths_.icons_dir + "/ann").c_str(), "png",
                              nullptr, nullptr));
  auto avatar = user_avatar(paths_, "ann", 88);
  ASSERT_TRUE(avatar);
  EXPECT_EQ(gdk_pixbuf_get_width(avatar.get()), 88);
  EXPECT_EQ(gdk_pixbuf_get_height(avatar.get()), 88);
  const guchar* q = gdk_pixbuf_read_pixels(avatar.get()) + 44 * gdk_pixbuf_get_rowstride(
                                                                    avatar.get());
  int channels = gdk_pixbuf_get_n_channels(avatar.get());
  // The outermost pixels of the middle row would pick up red or blue if the cut were off centre,
  // or if the picture were squeezed instead of cut.
  for (int x : {0, 87}) {
    EXPECT_EQ(q[x * channels + 0], 0);
    EXPECT_EQ(q[x * channels + 1], 255);
  }
  EXPECT_FALSE(base::read_file(dir_ / "busctl.log").ok()) << "busctl ran for a stock picture";

  // No stock file and no AccountsService: no picture.
  EXPECT_EQ(user_avatar(paths_, "bob", 88), nullptr);
  // The log exists now, which proves that bob's missing file led to a busctl call.
  EXPECT_TRUE(base::read_file(dir_ / "busctl.log").ok());
  // A stock file that is no picture: none either.
  write("icons/plus", "not a picture");
  EXPECT_EQ(user_avatar(paths_, "plus", 56), nullptr);
}

}  // namespace
}  // namespace wendro::greeter
