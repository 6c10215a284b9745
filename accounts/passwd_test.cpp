/*
 * Pins down the account database parsing and the name checks with tables of small inputs. Each
 * table row runs under its own trace, so a failure names the row, and expectations rather than
 * assertions let the remaining rows still run. The passwd and group texts are literals, so the
 * accounts of the machine running the tests play no part.
 */
#include "accounts/passwd.hpp"

#include <gtest/gtest.h>

#include "accounts/names.hpp"

namespace wendro::accounts {
namespace {

TEST(AccountsPasswdTest, PersonLines) {
  struct Case {
    const char* name;
    const char* line;
    std::optional<std::string> login;
  };
  // The ids 999 and 60000 lie one step outside the accepted range and 59999 on its upper edge. The
  // "nobody" row has a usable shell, so it is the id 65534 that rules it out. 4294968296 is 2^32 +
  // 1000 and would pass as person id 1000 if the parser wrapped.
  const Case cases[] = {
      {"person", "ann:x:1000:1000:Ann Lee,,,:/home/ann:/bin/bash", "ann"},
      {"last person id", "zed:x:59999:59999::/home/zed:/bin/sh", "zed"},
      {"system id", "svc:x:999:999::/:/bin/bash", std::nullopt},
      {"above person ids", "big:x:60000:60000::/:/bin/bash", std::nullopt},
      {"nobody", "nobody:x:65534:65534:nobody:/nonexistent:/bin/bash", std::nullopt},
      {"nologin shell", "bob:x:1001:1001::/home/bob:/usr/sbin/nologin", std::nullopt},
      {"false shell", "bob:x:1001:1001::/home/bob:/bin/false", std::nullopt},
      {"six fields", "bob:x:1001:1001::/home/bob", std::nullopt},
      {"extra fields ignored", "bob:x:1001:1001::/home/bob:/bin/bash:more", "bob"},
      {"plus sign", "plus:x:+1001:1001::/home/plus:/bin/bash", "plus"},
      {"two plus signs", "plus:x:++1001:1001::/home/plus:/bin/bash", std::nullopt},
      {"trailing letter", "bad:x:1001a:1001::/home/bad:/bin/bash", std::nullopt},
      {"minus sign", "bad:x:-1001:1001::/home/bad:/bin/bash", std::nullopt},
      {"empty id", "bad:x::1001::/home/bad:/bin/bash", std::nullopt},
      {"id over 32 bits", "bad:x:4294968296:1::/:/bin/bash", std::nullopt},
      {"empty shell", "empty:x:1002:1002::/home/e:", "empty"},
      {"too few fields", "short:x", std::nullopt},
      {"empty line", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(passwd_login_user(c.line), c.login);
  }
}

TEST(AccountsPasswdTest, AccountFields) {
  // One line covers the leading "+" on the id and a GECOS field with more text after the name. The
  // admin flag stays false because the parser sees no group data.
  auto account = parse_passwd_line("ann:x:+1005:1000:Ann Lee,Room 1,,:/home/ann:/bin/bash");
  // Has to stop the test on failure, since the lines below dereference the account.
  ASSERT_TRUE(account);
  EXPECT_EQ(account->name, "ann");
  EXPECT_EQ(account->full_name, "Ann Lee");
  EXPECT_EQ(account->uid, 1005u);
  EXPECT_FALSE(account->admin);
}

TEST(AccountsPasswdTest, LoginUsersKeepFileOrderAndCrLf) {
  // Line endings are mixed and the last line has none. "zoe" appears twice with different ids to
  // show that duplicates are kept, and root drops out because its id is 0.
  const char* text =
      "root:x:0:0:root:/root:/bin/bash\r\n"
      "zoe:x:1002:1002::/home/zoe:/bin/bash\r\n"
      "ann:x:1001:1001::/home/ann:/bin/bash\n"
      "zoe:x:1003:1003::/home/zoe:/bin/zsh";
  EXPECT_EQ(login_users(text), (std::vector<std::string>{"zoe", "ann", "zoe"}));
  EXPECT_TRUE(login_users("").empty());
}

TEST(AccountsPasswdTest, FullNames) {
  // "bob" has an empty entry before a named one, which is the case where the two lookups differ.
  // "cy" stops after three fields, so it has no GECOS field to read. "ann" and "Ann" are separate
  // accounts.
  const char* text =
      "ann:x:1000:1000:Ann Lee,,,:/home/ann:/bin/bash\n"
      "bob:x:1001:1001::/home/bob:/bin/bash\n"
      "bob:x:1001:1001:Robert Second:/home/bob:/bin/bash\n"
      "cy:x:1002\n"
      "dee:x:1003:1003: Dee Spaced :/home/dee:/bin/bash\n"
      "Ann:x:1004:1004:Other Ann:/home/Ann:/bin/bash\n";
  struct Case {
    const char* name;
    const char* login;
    std::string later_lines;  // greeter form: looks on past an empty entry
    std::string first_line;   // first matching line decides
  };
  // A login name in an expected column means that the lookup found no full name and fell back.
  const Case cases[] = {
      {"name then commas", "ann", "Ann Lee", "Ann Lee"},
      {"empty gecos then a named line", "bob", "Robert Second", "bob"},
      {"short line", "cy", "cy", "cy"},
      {"untrimmed", "dee", " Dee Spaced ", " Dee Spaced "},
      {"exact case", "Ann", "Other Ann", "Other Ann"},
      {"absent", "eve", "eve", "eve"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(full_name_or_login(text, c.login), c.later_lines);
    EXPECT_EQ(first_entry_full_name(text, c.login), c.first_line);
  }
}

TEST(AccountsPasswdTest, SudoMembers) {
  struct Case {
    const char* name;
    const char* group;
    std::vector<std::string> members;
  };
  // "sudoers" does not match because the colon is part of the prefix searched for. In the CRLF row
  // the carriage return goes with the line ending, so the last member is "bob", while the spaces
  // around "ann" stay.
  const Case cases[] = {
      {"two members", "root:x:0:\nsudo:x:27:ann,bob\n", {"ann", "bob"}},
      {"empty member field", "sudo:x:27:\n", {""}},
      {"group name starting with sudo", "sudoers:x:30:ann\n", {}},
      {"first sudo line only", "sudo:x:27:ann\nsudo:x:27:bob\n", {"ann"}},
      {"three fields", "sudo:x:27\n", {}},
      {"untrimmed, crlf", "sudo:x:27: ann ,bob\r\n", {" ann ", "bob"}},
      {"no such group", "adm:x:4:ann\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sudo_members(c.group), c.members);
  }
}

TEST(AccountsNamesTest, UserNames) {
  struct Case {
    const char* name;
    bool ok;
  };
  // "rooty" shows that reserved names are matched whole. "anné" fails on the bytes of its accented
  // letter, which are outside ASCII. The long names are the 26 letters plus five or six digits,
  // one on each side of the 31-byte limit.
  const Case cases[] = {
      {"ann", true},     {"_svc", true},      {"a-b_c9", true},   {"", false},
      {"Ann", false},    {"9ann", false},     {"-ann", false},    {"an n", false},
      {"anné", false},   {"root", false},     {"nobody", false},  {"daemon", false},
      {"bin", false},    {"sys", false},      {"rooty", true},
      {"abcdefghijklmnopqrstuvwxyz01234", true},    // 31 bytes
      {"abcdefghijklmnopqrstuvwxyz012345", false},  // 32 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_user_name(c.name), c.ok);
  }
}

TEST(AccountsNamesTest, ComputerNames) {
  struct Case {
    std::string name;
    bool ok;
  };
  // Unlike user names, these may hold capitals and may not hold "_". The names of 63 and 64
  // letters sit on both sides of the length limit.
  const Case cases[] = {
      {"Laptop-2", true}, {"", false},     {"-a", false}, {"a-", false},
      {"a.b", false},     {"a_b", false},  {std::string(63, 'a'), true},
      {std::string(64, 'a'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_computer_name(c.name), c.ok);
  }
}

}  // namespace
}  // namespace wendro::accounts
