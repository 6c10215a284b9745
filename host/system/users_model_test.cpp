/*
 * Tests the model functions of the Users window without opening a window: account files are
 * written to a temporary directory and read back, while the name, form and markup functions get
 * literal input. Several form cases break more than one rule at once, so the message tells which
 * check ran first. Messages and markup are compared whole, so rewording them in the model means
 * changing them here.
 */
#include "host/system/users_model.hpp"

#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "testing/test_env.hpp"

namespace wendro::host::system {
namespace {

TEST(ReadAccounts, PeopleOrderedByUid) {
  testing::TempDir dir;
  SystemPaths paths;
  paths.passwd = dir / "passwd";
  paths.group = dir / "group";
  // These lines probe who counts as a person. The uids 59999 and 60000 sit on either side of the
  // upper limit, "six" has six fields instead of seven, "1004a" isn't a number, and the line of
  // "zoe" ends in a carriage return but must still be accepted.
  ASSERT_TRUE(base::write_file_atomic(paths.passwd,
                                      "root:x:0:0:root:/root:/bin/bash\n"
                                      "zoe:x:1005:1005:Zoe Z,,,:/home/zoe:/bin/bash\r\n"
                                      "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
                                      "svc:x:1001:1001::/:/usr/sbin/nologin\n"
                                      "off:x:1002:1002::/:/bin/false\n"
                                      "last:x:59999:1:::/bin/sh\n"
                                      "over:x:60000:1:::/bin/sh\n"
                                      "six:x:1003:1003::/home/six\n"
                                      "letter:x:1004a:1:::/bin/sh\n"
                                      "plus:x:+1000:1:Plus:/:/bin/sh\n"
                                      "same:x:1005:1:Same:/:/bin/sh\n"
                                      "ada:x:1000:1000:Ada:/home/ada:/bin/bash")
                  .ok());
  // The "sudoers" group is a decoy whose name merely begins with "sudo"; ada and zoe are
  // administrators through the second line.
  ASSERT_TRUE(base::write_file_atomic(paths.group, "sudoers:x:99:zoe\nsudo:x:27:ada,zoe\n").ok());
  auto accounts = read_accounts(paths);
  std::vector<std::string> names;
  for (const auto& account : accounts) names.push_back(account.name);
  // The uid "+1000" is read as 1000, so "plus" ties with "ada" and stays ahead of it as in the
  // file. "zoe" and "same" tie at 1005 in the same way.
  EXPECT_EQ(names, (std::vector<std::string>{"plus", "ada", "zoe", "same", "last"}));
  EXPECT_EQ(accounts[2].full_name, "Zoe Z");
  EXPECT_TRUE(accounts[1].admin);
  EXPECT_TRUE(accounts[2].admin);
  EXPECT_FALSE(accounts[0].admin);
  EXPECT_EQ(display_name(accounts[4]), "last");

  // Both files are read again on each call, so emptying the group takes the mark from everyone.
  ASSERT_TRUE(base::write_file_atomic(paths.group, "sudo:x:27:\n").ok());
  for (const auto& account : read_accounts(paths)) EXPECT_FALSE(account.admin) << account.name;
  paths.passwd = dir / "missing";
  EXPECT_TRUE(read_accounts(paths).empty());
}

TEST(SuggestUserName, FollowsTheFirstWord) {
  struct Case {
    const char* full_name;
    const char* user_name;
  };
  // The two long cases pin the cap: 31 of 40 letters stay, and 31 of 34 digits stay behind a "u"
  // that isn't counted.
  const Case cases[] = {
      {"Ada Lovelace", "ada"},
      {"  \t Grace   Hopper", "grace"},
      {"2pac Shakur", "u2pac"},
      {"José Núñez", "jos"},
      {"   ", ""},
      {"", ""},
      {"Jean-Luc", "jeanluc"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn", "abcdefghijklmnopqrstuvwxyzabcde"},
      {"1234567890123456789012345678901234", "u1234567890123456789012345678901"},
      {"\xE3\x80\x80Wide space", "wide"},  // U+3000 is white space too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.full_name);
    EXPECT_EQ(suggest_user_name(c.full_name), c.user_name);
  }
}

TEST(AddUserChecks, InOrder) {
  const std::vector<Account> listed = {{"ada", "Ada", 1000, true}};
  struct Case {
    const char* name;
    AddUserForm form;
    const char* message;  // empty: accepted
  };
  // The order under test is user name, duplicate, full name, password. "a:b" with "Bob" and an
  // empty password breaks the first, third and fourth, and the user name must be the one reported.
  const Case cases[] = {
      {"fine", {" Bob B ", " bob ", "pw", "pw"}, ""},
      {"upper case before everything",
       {"a:b", "Bob", "", "x"},
       "The user name must be lowercase letters, digits, - or _, starting with a letter."},
      {"listed name before full name",
       {"a:b", "ada", "", "x"},
       "There's already a user with that name."},
      {"full name colon", {"a:b", "bob", "", "x"}, "The full name can't contain : or ,."},
      {"full name comma", {"a,b", "bob", "pw", "pw"}, "The full name can't contain : or ,."},
      {"full name control",
       {"a\x01"
        "b",
        "bob", "pw", "pw"},
       "The full name can't contain : or ,."},
      {"empty password", {"Bob", "bob", "", ""}, "Choose a password."},
      {"newline password before mismatch", {"Bob", "bob", "a\nb", "x"}, "Choose a password."},
      {"mismatch", {"Bob", "bob", "pw", "pw "}, "The passwords don't match."},
      {"reserved",
       {"", "root", "pw", "pw"},
       "The user name must be lowercase letters, digits, - or _, starting with a letter."},
  };
  // Each case is copied because the table is const and check_add_user trims the form it is given.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    auto problem = check_add_user(c.form, listed);
    if (*c.message == '\0') {
      EXPECT_FALSE(problem) << *problem;
    } else {
      ASSERT_TRUE(problem);
      EXPECT_EQ(*problem, c.message);
    }
  }
  // Spaces around a password belong to it, so only the two names may come back trimmed.
  AddUserForm trimmed{" Bob B ", " bob ", " pw ", " pw "};
  EXPECT_FALSE(check_add_user(trimmed, listed));
  EXPECT_EQ(trimmed.full_name, "Bob B");
  EXPECT_EQ(trimmed.user_name, "bob");
  EXPECT_EQ(trimmed.password, " pw ");
}

TEST(FullNameEntry, SavesOnlyAChangedCleanName) {
  EXPECT_FALSE(full_name_to_save("Ada", "Ada"));
  EXPECT_FALSE(full_name_to_save("Ada, Countess", "Ada"));
  EXPECT_FALSE(full_name_to_save("a:b", "Ada"));
  // 65 and 64 bytes are the two sides of the length limit.
  EXPECT_FALSE(full_name_to_save(std::string(65, 'x'), "Ada"));
  EXPECT_TRUE(full_name_to_save(std::string(64, 'x'), "Ada"));
  EXPECT_TRUE(full_name_to_save("", "Ada"));
  EXPECT_TRUE(full_name_to_save("Ada L", "Ada"));
}

TEST(AccountMarkup, RowsAndHeading) {
  Account ada{"ada", "Ada <L> & co", 1000, true};
  EXPECT_EQ(account_row_markup(ada, true),
            "Ada &lt;L&gt; &amp; co\n<span size='small' alpha='60%'>Administrator · you</span>");
  // Without a full name the login name stands in for it, so the heading shows "bob" twice.
  Account bob{"bob", "", 1001, false};
  EXPECT_EQ(account_row_markup(bob, false), "bob\n<span size='small' alpha='60%'>Standard</span>");
  EXPECT_EQ(account_heading_markup(bob, false),
            "<span size='x-large' weight='bold'>bob</span>\n<span alpha='60%'>bob</span>");
  EXPECT_EQ(status_markup("a<b", true), "<span foreground='#e0405a'>a&lt;b</span>");
  EXPECT_EQ(status_markup("Saved.", false), "Saved.");
}

}  // namespace
}  // namespace wendro::host::system
