/*
 * Runs the account checks and the password reader as plain functions on fixed text. One shared set
 * of passwd and group lines feeds a table of verb checks, whose exact error texts are compared,
 * and a second test changes a copy of it so that sudo has two members. The password cases stand
 * apart and use none of those facts.
 */
#include "root-helper/account_rules.hpp"

#include <gtest/gtest.h>

namespace wendro::root_helper {
namespace {

// ada is the one member on the sudo line, which makes her the last administrator. staff is a group
// with no user of that name, so only the group lookup can refuse it. high sits at uid 60000, one
// past the highest person uid of 59999, and messagebus at 100 is below the lowest, 1000.
const AccountFacts kFacts = {
    "root:x:0:0:root:/root:/bin/bash\n"
    "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
    "messagebus:x:100:101::/nonexistent:/usr/sbin/nologin\n"
    "ada:x:1000:1000:Ada,,,:/home/ada:/bin/bash\n"
    "bob:x:1001:1001:Bob:/home/bob:/bin/bash\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
    "high:x:60000:60000::/home/high:/bin/bash\n",
    "root:x:0:\nsudo:x:27:ada\nada:x:1000:\nbob:x:1001:\nstaff:x:50:\n"};

TEST(HelperAccountRules, Refusals) {
  struct Case {
    const char* name;
    base::Status status;
    const char* message;  // empty: allowed
  };
  // The expected texts also fix the order of the checks: root and daemon are in the passwd text,
  // yet the name rule answers before the lookup or the uid range can. Deleting ada is asked by uid
  // 1001, which is bob's, so that refusal can't come from the rule against removing oneself.
  const Case cases[] = {
      {"add a new user", check_new_user(kFacts, "carol", "Carol C", "standard"), ""},
      {"add an existing user", check_new_user(kFacts, "bob", "", "admin"),
       "there's already a user bob"},
      {"add an existing group", check_new_user(kFacts, "staff", "", "admin"),
       "there's already a group staff"},
      {"add a reserved name", check_new_user(kFacts, "root", "", "admin"),
       "that isn't a valid user name"},
      {"add an upper-case name", check_new_user(kFacts, "Carol", "", "admin"),
       "that isn't a valid user name"},
      {"full name with a colon", check_new_user(kFacts, "carol", "a:b", "admin"),
       "the full name can't contain :, , or control characters"},
      {"full name with a comma", check_new_user(kFacts, "carol", "a,b", "admin"),
       "the full name can't contain :, , or control characters"},
      {"full name with a tab", check_new_user(kFacts, "carol", "a\tb", "admin"),
       "the full name can't contain :, , or control characters"},
      {"bad account type", check_new_user(kFacts, "carol", "", "root"),
       "the account type must be admin or standard"},
      {"delete another user", check_delete(kFacts, "bob", 1000), ""},
      {"delete the caller", check_delete(kFacts, "bob", 1001), "you can't remove yourself"},
      {"delete the last admin", check_delete(kFacts, "ada", 1001), "ada is the last administrator"},
      {"delete root", check_delete(kFacts, "root", 1000), "that isn't a valid user name"},
      {"delete a reserved name", check_delete(kFacts, "daemon", 1000),
       "that isn't a valid user name"},
      {"delete a system account", check_delete(kFacts, "messagebus", 1000),
       "messagebus is a system account"},
      {"delete uid 60000", check_delete(kFacts, "high", 1000), "high is a system account"},
      {"delete nobody known", check_delete(kFacts, "zed", 1000), "there's no user zed"},
      {"make an admin", check_set_admin(kFacts, "bob", "yes"), ""},
      {"drop a non-last admin", check_set_admin(kFacts, "bob", "no"), ""},
      {"drop the last admin", check_set_admin(kFacts, "ada", "no"),
       "ada is the last administrator"},
      {"set-admin maybe", check_set_admin(kFacts, "bob", "maybe"), "set-admin takes yes or no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.message == '\0') {
      EXPECT_TRUE(c.status.ok()) << c.status.error().to_string();
    } else {
      // error() is read next, so an unexpected success has to end the test here.
      ASSERT_FALSE(c.status.ok());
      EXPECT_EQ(c.status.error().to_string(), c.message);
    }
  }
}

TEST(HelperAccountRules, TwoAdminsMayLoseOne) {
  AccountFacts facts = kFacts;
  // The caller below has bob's uid, and bob stays in sudo when ada goes, so neither verb is
  // refused.
  facts.group = "sudo:x:27:ada,bob\n";
  EXPECT_TRUE(check_delete(facts, "ada", 1001).ok());
  EXPECT_TRUE(check_set_admin(facts, "ada", "no").ok());
}

TEST(HelperAccountRules, PasswordLine) {
  struct Case {
    const char* input;
    bool ok;
  };
  // A space is part of the password, but the text must hold exactly one newline, at its end:
  // "a\nb\n" and "a\n\n" hold two.
  const Case cases[] = {{"secret\n", true}, {"two words\n", true}, {"", false},
                        {"\n", false},      {"no newline", false}, {"a\nb\n", false},
                        {"a\n\n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto password = read_password_line(c.input);
    EXPECT_EQ(password.ok(), c.ok);
    if (c.ok) {
      // The password comes back without its newline: "secret\n" gives "secret".
      EXPECT_EQ(*password + "\n", c.input);
    }
  }
}

}  // namespace
}  // namespace wendro::root_helper
