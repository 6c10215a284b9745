#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::host::system {

/// One disk the install window offers.
struct DiskChoice {
  std::string device;                 ///< "/dev/{name}", passed to the root helper
  std::string row;                    ///< "{label} · {size} · /dev/{name}"
  std::optional<std::string> reason;  ///< why it can't be chosen
  std::uint64_t size = 0;
};

/// The smallest disk offered.
inline constexpr std::uint64_t kMinimumInstallBytes = 8589934592ULL;

/// The disks of `lsblk -J -b -d -o NAME,SIZE,MODEL,TYPE,RO,TRAN` output, in its order.
std::vector<DiskChoice> parse_disk_list(std::string_view lsblk_json, std::string_view system_disk);

/// The disk named by `lsblk -snlo NAME,TYPE DEVICE` output; empty when none.
std::string system_disk_name(std::string_view lsblk_parents);

/// "500 GB", "2.0 TB".
std::string disk_size_text(std::uint64_t bytes);

/// Runs a probing program (standard input null, standard error dropped) and returns its
/// output decoded and trimmed, whatever its status; empty when it can't start.
std::string run_capture(std::vector<std::string> argv);

/// What the install form holds, as typed.
struct InstallForm {
  bool disk_chosen = false;
  std::string user_name, computer_name, password, again;
  bool confirmed = false;
};

/// The first check the form fails, as the message shown; none when it may be sent.
std::optional<std::string> check_install_form(const InstallForm& form);

}  // namespace wendro::host::system
