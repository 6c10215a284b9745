#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "root-helper/helper_context.hpp"

namespace wendro::root_helper {

/// The smallest disk the system is installed on.
inline constexpr unsigned long long kMinimumDiskBytes = 8ULL << 30;

/// "install-disk" DEVICE USER COMPUTER with the password on standard input.
base::Status install_disk(const HelperContext& context, const std::vector<std::string>& args,
                          std::string& input);

/// The kernel name of a device path "/dev/NAME" with a plain name, or an error.
base::Result<std::string> disk_kernel_name(std::string_view device);

/// The disk named in `lsblk -snlo NAME,TYPE` output: the first line whose type is "disk",
/// with tree-drawing characters removed; empty when there is none.
std::string parent_disk_name(std::string_view lsblk_parents);

/// Checks `lsblk -J -b -o NAME,TYPE,SIZE,RO,MOUNTPOINTS DEVICE` output: one whole, writable
/// disk called `name`, at least 8 GiB, with nothing mounted or swapped on it or its
/// partitions, and not the disk the live system runs from.
base::Status check_target_disk(std::string_view lsblk_json, std::string_view name,
                               std::string_view live_disk);

/// The path of partition `number` of a disk: "/dev/sda" gives "/dev/sda1", "/dev/nvme0n1"
/// gives "/dev/nvme0n1p1".
std::string partition_path(std::string_view device, int number);

}  // namespace wendro::root_helper
