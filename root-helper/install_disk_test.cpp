/*
 * Checks the disk rules on text alone, without a real disk or lsblk. One table-driven test feeds
 * JSON to check_target_disk and compares the exact error message; the other covers the small
 * functions that take device paths and lsblk lines apart.
 */
#include "root-helper/install_disk.hpp"

#include <gtest/gtest.h>

namespace wendro::root_helper {
namespace {

// The given fields land inside the one device's object, so a case can add "children" as well as
// plain values.
std::string disk_json(const std::string& fields) {
  return R"({"blockdevices":[{"name":"sdb","type":"disk",)" + fields + "}]}";
}

TEST(HelperDiskRules, TargetDisk) {
  // 8589934592 is 8 * 2^30, exactly the minimum, and must pass; the "too small" case has one byte
  // less.
  const std::string big = R"("size":8589934592,"ro":false,"mountpoints":[null])";
  struct Case {
    const char* name;
    std::string json;
    const char* live;
    const char* message;  // empty: allowed
  };
  const Case cases[] = {
      {"free disk", disk_json(big), "sda", ""},
      {"the live disk", disk_json(big), "sdb", "WendroShell is running from this disk"},
      {"too small", disk_json(R"("size":8589934591,"ro":false)"), "sda",
       "the disk is smaller than 8 GB"},
      {"read-only", disk_json(R"("size":8589934592,"ro":true)"), "sda", "the disk is read-only"},
      {"mounted partition",
       disk_json(big + R"(,"children":[{"name":"sdb1","type":"part","mountpoints":["/media/x"]}])"),
       "sda", "something on the disk is in use (mounted or swap)"},
      {"swap", disk_json(R"("size":8589934592,"ro":false,"mountpoints":["[SWAP]"])"), "sda",
       "something on the disk is in use (mounted or swap)"},
      {"a partition",
       R"({"blockdevices":[{"name":"sdb","type":"part","size":9999999999,"ro":false}]})", "sda",
       "/dev/sdb isn't a whole disk"},
      {"not json", "nonsense", "sda", "lsblk doesn't know /dev/sdb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto status = check_target_disk(c.json, "sdb", c.live);
    if (*c.message == '\0') {
      EXPECT_TRUE(status.ok()) << status.error().to_string();
    } else {
      // An assertion, because error() below is meaningful only for a failed status.
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().to_string(), c.message);
    }
  }
}

TEST(HelperDiskRules, DeviceNames) {
  EXPECT_EQ(*disk_kernel_name("/dev/sdb"), "sdb");
  EXPECT_EQ(*disk_kernel_name("/dev/nvme0n1"), "nvme0n1");
  EXPECT_FALSE(disk_kernel_name("/dev/../etc/passwd").ok());
  EXPECT_FALSE(disk_kernel_name("/dev/").ok());
  EXPECT_FALSE(disk_kernel_name("sdb").ok());
  EXPECT_FALSE(disk_kernel_name("/dev/mapper/x").ok());
  EXPECT_EQ(partition_path("/dev/sdb", 2), "/dev/sdb2");
  EXPECT_EQ(partition_path("/dev/nvme0n1", 1), "/dev/nvme0n1p1");
  // The first line has type "part" and is skipped; the second loses its tree characters.
  EXPECT_EQ(parent_disk_name("sda1 part\n└─sda disk\n"), "sda");
  EXPECT_EQ(parent_disk_name("loop0 loop\n"), "");
}

}  // namespace
}  // namespace wendro::root_helper
