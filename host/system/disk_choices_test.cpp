/*
 * Pins down the disk list, the system disk lookup, the form checks and the size texts by feeding
 * in literal text and form values and comparing whole strings, so rewording a message in the code
 * means rewording it here. The parsers take text, so no real disk is probed. The one thing needed
 * from the machine is a locale with a decimal comma.
 */
#include "host/system/disk_choices.hpp"

#include <gtest/gtest.h>

#include "testing/comma_locale.hpp"

namespace wendro::host::system {
namespace {

// Twelve entries go in and seven rows come out, in input order: zram0, loop1, the partition, the
// nameless entry and the bare string are dropped. Sizes may be numbers or strings with a plus
// sign, while "12a" and -5 show as 0 GB. sdc is one byte under the minimum and also read-only, and
// read-only is the reason expected. sde has 999.6 GB, which rounds to 1000 GB and doesn't turn
// into TB.
TEST(DiskList, RowsAndReasons) {
  auto disks = parse_disk_list(R"({"blockdevices":[
    {"name":"sda","size":500107862016,"model":"Samsung SSD","type":"disk","ro":false,"tran":"sata"},
    {"name":"sdb","size":"+8589934592","model":"   ","type":"disk","ro":"0","tran":"usb"},
    {"name":"sdc","size":8589934591,"model":null,"type":"disk","ro":"1","tran":null},
    {"name":"vdc","size":"12a","type":"disk","ro":false},
    {"name":"sdd","size":2000400000000,"model":"Big","type":"disk","ro":false},
    {"name":"sde","size":999600000000,"type":"disk","ro":false},
    {"name":"sdf","size":-5,"type":"disk","ro":true},
    {"name":"zram0","size":99999999999,"type":"disk"},
    {"name":"loop1","size":99999999999,"type":"disk"},
    {"name":"sda1","size":99999999999,"type":"part"},
    {"name":"","size":99999999999,"type":"disk"},
    "junk"
  ]})",
                               "sda");
  struct Expect {
    const char* device;
    const char* row;
    const char* reason;
  };
  const Expect expected[] = {
      {"/dev/sda", "Samsung SSD (SATA) · 500 GB · /dev/sda",
       "WendroShell is running from this disk"},
      {"/dev/sdb", "USB disk · 9 GB · /dev/sdb", nullptr},
      {"/dev/sdc", "Disk · 9 GB · /dev/sdc", "read-only"},
      {"/dev/vdc", "Disk · 0 GB · /dev/vdc", "smaller than 8 GB"},
      {"/dev/sdd", "Big · 2.0 TB · /dev/sdd", nullptr},
      {"/dev/sde", "Disk · 1000 GB · /dev/sde", nullptr},
      {"/dev/sdf", "Disk · 0 GB · /dev/sdf", "read-only"},
  };
  // Stops the test on a count mismatch, since the loop indexes both lists with the same i.
  ASSERT_EQ(disks.size(), std::size(expected));
  for (std::size_t i = 0; i < disks.size(); ++i) {
    SCOPED_TRACE(expected[i].device);
    EXPECT_EQ(disks[i].device, expected[i].device);
    EXPECT_EQ(disks[i].row, expected[i].row);
    EXPECT_EQ(disks[i].reason.value_or(""), expected[i].reason ? expected[i].reason : "");
  }
  EXPECT_EQ(disks[1].size, 8589934592u);
  EXPECT_TRUE(parse_disk_list("not json", "").empty());
  EXPECT_TRUE(parse_disk_list(R"({"blockdevices":{}})", "").empty());
  EXPECT_EQ(parse_disk_list(R"({"blockdevices":[{"name":"vda","type":"disk"}]})", "")[0].row,
            "Disk · 0 GB · /dev/vda");
}

// The name comes from the row typed disk, without tree-drawing characters or carriage returns. A
// loop device alone, or a disk row without a name, gives an empty result.
TEST(DiskList, SystemDisk) {
  EXPECT_EQ(system_disk_name("sdb1 part\n└─sdb disk\n"), "sdb");
  EXPECT_EQ(system_disk_name("nvme0n1p2 part\r\n  ├─nvme0n1 disk\r\n"), "nvme0n1");
  EXPECT_EQ(system_disk_name("loop0 loop\n"), "");
  EXPECT_EQ(system_disk_name(""), "");
  EXPECT_EQ(system_disk_name("└─ disk\n"), "");
}

TEST(InstallForm, ChecksInOrder) {
  InstallForm good{true, "carol", "My-PC", "pw", "pw", true};
  EXPECT_EQ(check_install_form(good), std::nullopt);
  struct Case {
    const char* name;
    void (*change)(InstallForm&);
    const char* message;
  };
  const Case cases[] = {
      {"no disk",
       [](InstallForm& f) {
         // The user name is broken as well, so this case passes only if the disk is checked first.
         f.disk_chosen = false;
         f.user_name = "X";
       },
       "Pick a disk to install on."},
      {"root", [](InstallForm& f) { f.user_name = "root"; },
       "The user name must be lowercase letters, digits, - or _ (and start with a letter)."},
      {"32 bytes", [](InstallForm& f) { f.user_name = std::string(32, 'a'); },
       "The user name must be lowercase letters, digits, - or _ (and start with a letter)."},
      {"newline password", [](InstallForm& f) { f.password = "a\nb"; }, "Choose a password."},
      {"mismatch", [](InstallForm& f) { f.again = "pw2"; }, "The passwords don't match."},
      {"computer underscore", [](InstallForm& f) { f.computer_name = "my_pc"; },
       "The computer name may only use letters, digits and -."},
      {"computer trailing dash", [](InstallForm& f) { f.computer_name = "pc-"; },
       "The computer name may only use letters, digits and -."},
      {"not confirmed", [](InstallForm& f) { f.confirmed = false; },
       "Tick the box to confirm that the disk is erased."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallForm form = good;
    c.change(form);
    EXPECT_EQ(check_install_form(form).value_or(""), c.message);
  }
  // One underscore and 30 letters make 31 bytes, the longest name accepted; the 32-byte case above
  // fails.
  InstallForm longest = good;
  longest.user_name = "_" + std::string(30, 'a');
  EXPECT_EQ(check_install_form(longest), std::nullopt);
}

void check_size_texts() {
  EXPECT_EQ(disk_size_text(500100000000ULL), "500 GB");
  EXPECT_EQ(disk_size_text(2000400000000ULL), "2.0 TB");
  EXPECT_EQ(disk_size_text(999600000000ULL), "1000 GB");
  EXPECT_EQ(disk_size_text(0), "0 GB");
}

TEST(InstallForm, SizeTexts) { check_size_texts(); }

TEST(InstallForm, SizeTextsInACommaDecimalLocale) {
  testing::CommaDecimalLocale comma;
  // Without the locale the checks would run with a decimal point and prove nothing, so a machine
  // lacking it fails here.
  ASSERT_TRUE(comma.active()) << comma.missing();
  check_size_texts();
}

}  // namespace
}  // namespace wendro::host::system
