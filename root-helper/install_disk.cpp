/*
 * Installs the running live system onto a whole disk and checks beforehand that the disk and the
 * names will do. install_disk is the entry point: it tests the environment and the arguments,
 * reads the password, has check_target_disk judge lsblk's JSON, and then hands over to
 * install_onto. From there on the disk is overwritten, in a fixed order: partitions, file systems,
 * mounts, copy, configuration, account, clean-up, boot loader. Each step relies on the ones before
 * it, and a step that returns an error early still has its mounts undone by the TargetMounts
 * destructor. The password travels by reference, so that install_disk can wipe it whatever the
 * outcome.
 */
#include "root-helper/install_disk.hpp"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "accounts/names.hpp"
#include "accounts/passwd.hpp"
#include "accounts/text.hpp"
#include "base/file_io.hpp"
#include "root-helper/account_rules.hpp"

namespace wendro::root_helper {
namespace {

// Absolute paths, so the search path in the environment has no say in which program runs.
constexpr const char* kLsblk = "/usr/bin/lsblk";
constexpr const char* kFindmnt = "/usr/bin/findmnt";
constexpr const char* kMount = "/usr/bin/mount";
constexpr const char* kUmount = "/usr/bin/umount";
constexpr const char* kSfdisk = "/usr/sbin/sfdisk";
constexpr const char* kUdevadm = "/usr/bin/udevadm";
constexpr const char* kMkfsVfat = "/usr/sbin/mkfs.vfat";
constexpr const char* kMkfsExt4 = "/usr/sbin/mkfs.ext4";
constexpr const char* kRsync = "/usr/bin/rsync";
constexpr const char* kBlkid = "/usr/sbin/blkid";
constexpr const char* kChroot = "/usr/sbin/chroot";
constexpr const char* kSync = "/usr/bin/sync";

/// The live packages that have no place on an installed system.
const std::vector<std::string> kLivePackages = {"live-boot", "live-boot-initramfs-tools",
                                                "live-config", "live-config-systemd", "live-tools"};

// Flushes after each line because stdout is block buffered when it is a pipe; without the flush a
// reader would get the messages in one lump at the end.
void progress(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Gives an empty string both for a missing key and for a value of another type, so callers can
// compare the result without a type check. get_ptr hands out a pointer instead of throwing.
std::string string_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return *it->get_ptr<const std::string*>();
}

// Looks at the device itself and then at its children, to any depth, so a mounted volume inside a
// partition also counts. lsblk writes [null] for a device that isn't mounted, which is why only
// non-empty strings count. Active swap appears as the string "[SWAP]" and so counts as in use.
bool any_mountpoint(const nlohmann::json& device) {
  if (auto it = device.find("mountpoints"); it != device.end() && it->is_array()) {
    for (const auto& point : *it) {
      if (point.is_string() && !point.get_ptr<const std::string*>()->empty()) return true;
    }
  }
  // The singular key holds one string or null instead of a list; both spellings are accepted.
  if (auto it = device.find("mountpoint"); it != device.end() && it->is_string()) return true;
  if (auto it = device.find("children"); it != device.end() && it->is_array()) {
    for (const auto& child : *it) {
      if (child.is_object() && any_mountpoint(child)) return true;
    }
  }
  return false;
}

/// Undoes every mount under the target folder, whatever path the install leaves by.
class TargetMounts {
 public:
  TargetMounts(const HelperContext& context, std::string target)
      : context_(context), target_(std::move(target)) {}
  ~TargetMounts() {
    // Sync comes first so that the copied data is written out before the file systems are
    // detached. The recursive unmount takes the nested mounts as well: /boot/efi and the bound
    // system folders. Results are dropped because a destructor has nobody to report to.
    if (mounted_) {
      (void)run_tool(context_, {kSync}, "sync");
      (void)run_tool(context_, {kUmount, "--recursive", target_}, "umount");
    }
    // Only an empty folder goes: never delete through a mount that stayed.
    std::error_code ignored;
    std::filesystem::remove(target_, ignored);
  }
  void mark_mounted() { mounted_ = true; }

 private:
  const HelperContext& context_;
  std::string target_;
  bool mounted_ = false;
};

// Refuses a name that an account or group outside the range of personal ids already holds. An
// entry inside the range doesn't stop the install here.
base::Status check_first_user(const HelperContext& context, const std::string& name) {
  if (!accounts::check_user_name(name)) return base::Error("that isn't a valid user name");
  // The installed system starts with the live image's accounts: the first user must not take
  // the name of one of its system accounts or groups.
  auto passwd = base::read_file(context.fact("/etc/passwd"));
  for (auto& entry : passwd_entries(passwd ? *passwd : std::string())) {
    if (entry.name == name &&
        (entry.uid < accounts::kFirstPersonUid || entry.uid > accounts::kLastPersonUid)) {
      return base::Error(name + " is the name of a system account");
    }
  }
  // Held by name: the lines are views into it, and a temporary in the loop's head would be gone
  // before the first of them is read.
  auto group = base::read_file(context.fact("/etc/group"));
  const std::string group_text = group ? *group : std::string();
  for (auto line : accounts::split_lines(group_text)) {
    auto fields = accounts::split_fields(line, ':');
    if (fields.size() < 3 || fields[0] != name) continue;
    auto gid = accounts::parse_uid(fields[2]);
    // A group id that can't be parsed counts as a system group, so a damaged line leads to a
    // refusal.
    if (!gid || *gid < accounts::kFirstPersonUid || *gid > accounts::kLastPersonUid) {
      return base::Error(name + " is the name of a system group");
    }
  }
  return {};
}

// Finds the disk behind the live medium, or behind the root file system when the medium has no
// mount of its own. lsblk -s lists a device followed by what it sits on: for /dev/sdb1 that is
// "sdb1 part" and then "sdb disk", which gives "sdb". The result is empty when no such disk can be
// found.
std::string live_disk(const HelperContext& context) {
  auto source = tool_output(context, {kFindmnt, "-no", "SOURCE", "/run/live/medium"}, "findmnt");
  std::string device = source ? std::string(accounts::trim_unicode(*source)) : std::string();
  if (device.empty()) {
    auto root = tool_output(context, {kFindmnt, "-no", "SOURCE", "/"}, "findmnt");
    device = root ? std::string(accounts::trim_unicode(*root)) : std::string();
  }
  if (device.empty()) return {};
  auto parents = tool_output(context, {kLsblk, "-snlo", "NAME,TYPE", device}, "lsblk");
  return parents ? parent_disk_name(*parents) : std::string();
}

base::Status chroot_run(const HelperContext& context, const std::string& target,
                        std::vector<std::string> argv, std::string_view what,
                        std::string_view input = {}, bool has_input = false) {
  // The command's own path is looked up inside the target: {"/usr/sbin/update-grub"} becomes
  // /usr/sbin/chroot TARGET /usr/sbin/update-grub, which runs the installed copy and not the live
  // one.
  argv.insert(argv.begin(), {kChroot, target});
  return run_tool(context, std::move(argv), what, input, has_input);
}

base::Result<std::string> uuid_of(const HelperContext& context, const std::string& partition) {
  WENDRO_TRY_ASSIGN(
      std::string out,
      tool_output(context, {kBlkid, "-s", "UUID", "-o", "value", partition}, "blkid"));
  // blkid ends its output with a newline, which would otherwise split the fstab line built from
  // this value.
  std::string uuid(accounts::trim_unicode(out));
  if (uuid.empty()) return base::Error("blkid found no UUID on " + partition);
  return uuid;
}

// Erases the device, so check_target_disk must have accepted it first. The password is read here
// but wiped by the caller.
base::Status install_onto(const HelperContext& context, const std::string& device,
                          const std::string& user, const std::string& computer,
                          std::string& password) {
  // The numbers follow the order of the two lines given to sfdisk below: the EFI partition first,
  // the root second. Changing one without the other would format the wrong partition.
  const std::string efi = partition_path(device, 1), root = partition_path(device, 2);
  progress("Partitioning " + device + "…");
  // The script on standard input makes a GPT with a 512 MiB EFI system partition (type U) and a
  // Linux partition (type L) that has no size and so takes the rest. Wiping old signatures keeps
  // leftovers of an earlier file system from being detected on the new partitions.
  WENDRO_TRY(run_tool(
      context, {kSfdisk, "--wipe", "always", "--wipe-partitions", "always", device}, "sfdisk",
      "label: gpt\nsize=512MiB, type=U, name=EFI\ntype=L, name=wendroshell\n", true));
  (void)run_tool(context, {kUdevadm, "settle"}, "udevadm");
  progress("Making the file systems…");
  WENDRO_TRY(run_tool(context, {kMkfsVfat, "-F", "32", "-n", "EFI", efi}, "mkfs.vfat"));
  // This -F means "go ahead without asking", unlike the one for mkfs.vfat, which selects the FAT
  // size.
  WENDRO_TRY(run_tool(context, {kMkfsExt4, "-F", "-L", "wendroshell", root}, "mkfs.ext4"));

  std::string live_root = context.fact("/run/live/rootfs/filesystem.squashfs");
  std::error_code missing;
  if (!std::filesystem::is_directory(live_root, missing)) {
    return base::Error("can't find the live image's root at " + live_root);
  }
  WENDRO_TRY(make_folders(context.fact("/mnt")));
  std::string target = context.fact("/mnt/wendroshell-target.XXXXXX");
  // mkdtemp replaces the X characters in place, so from here on target holds the real folder name.
  // It also creates the folder with access for its owner alone.
  if (!::mkdtemp(target.data())) return base::errno_error("can't make the mount folder", errno);
  // Declared before the first mount so that each return below passes through its destructor.
  TargetMounts mounts(context, target);
  WENDRO_TRY(run_tool(context, {kMount, root, target}, "mount"));
  // Set before the EFI mount is tried: if that one fails, the root is already mounted and has to
  // be undone.
  mounts.mark_mounted();
  // Must come after the root mount. A folder made earlier would lie in the live system's /mnt and
  // be hidden by the mount.
  WENDRO_TRY(make_folders(target + "/boot/efi"));
  WENDRO_TRY(run_tool(context, {kMount, efi, target + "/boot/efi"}, "mount"));

  progress("Copying the system…");
  // The slash after the source makes rsync copy the folder's contents and not the folder itself.
  // Hard links, ACLs and extended attributes are kept, and numeric ids stop owners from being
  // translated by name.
  WENDRO_TRY(run_tool(context, {kRsync, "-aHAX", "--numeric-ids", live_root + "/", target + "/"},
                      "rsync"));

  progress("Setting up the system…");
  // Read after mkfs, which gives each file system its UUID. fstab names partitions by UUID because
  // names such as /dev/sdb can change from one start to the next.
  WENDRO_TRY_ASSIGN(std::string root_uuid, uuid_of(context, root));
  WENDRO_TRY_ASSIGN(std::string efi_uuid, uuid_of(context, efi));
  WENDRO_TRY(make_folders(target + "/etc"));
  // This and the next two files are written after the copy, which would otherwise replace them
  // with the live image's versions.
  WENDRO_TRY(base::write_file_atomic(target + "/etc/fstab",
                                     "UUID=" + root_uuid +
                                         " / ext4 errors=remount-ro 0 1\n"
                                         "UUID=" +
                                         efi_uuid + " /boot/efi vfat umask=0077 0 1\n"));
  WENDRO_TRY(base::write_file_atomic(target + "/etc/hostname", computer + "\n"));
  WENDRO_TRY(base::write_file_atomic(target + "/etc/hosts",
                                     "127.0.0.1\tlocalhost\n127.0.1.1\t" + computer +
                                         "\n::1\tlocalhost ip6-localhost ip6-loopback\n"));
  // The tools run in the chroot need devices, process information and the EFI variables under
  // /sys, and --rbind brings such nested mounts along. As slaves, the copies don't pass an unmount
  // back: without that, the recursive unmount at the end could also detach the running system's
  // own mounts.
  for (const char* system : {"/dev", "/proc", "/sys", "/run"}) {
    WENDRO_TRY(make_folders(target + system));
    WENDRO_TRY(
        run_tool(context, {kMount, "--rbind", "--make-rslave", system, target + system}, "mount"));
  }

  progress("Adding " + user + "…");
  WENDRO_TRY(chroot_run(context, target,
                        {"/usr/sbin/useradd", "--create-home", "--shell", "/bin/bash",
                         "--user-group", "--groups", "sudo", "--", user},
                        "useradd"));
  // The password goes to chpasswd on standard input, because command lines can be seen in the
  // process list.
  std::string line = user + ":" + password + "\n";
  auto set = chroot_run(context, target, {"/usr/sbin/chpasswd"}, "chpasswd", line, true);
  wipe(line);
  // The result is examined after the wipe, so the line with the password is cleared on failure
  // too.
  WENDRO_TRY(std::move(set));

  progress("Removing the live system's parts…");
  // Purging removes the packages' configuration files as well, and it comes before
  // update-initramfs so that the rebuilt images no longer contain the live start-up scripts.
  std::vector<std::string> purge = {"/usr/bin/dpkg", "--purge"};
  purge.insert(purge.end(), kLivePackages.begin(), kLivePackages.end());
  WENDRO_TRY(chroot_run(context, target, purge, "dpkg"));
  std::error_code ignored;
  // This is the path install_disk tests to recognise a live system. The call removes a file or an
  // empty folder, and a failure doesn't stop the install.
  std::filesystem::remove(target + "/usr/lib/wendroshell/live", ignored);
  WENDRO_TRY(chroot_run(context, target, {"/usr/sbin/update-initramfs", "-u", "-k", "all"},
                        "update-initramfs"));

  progress("Installing the boot loader…");
  // Needs the EFI partition mounted at /boot/efi and the bound /sys. update-grub follows the
  // initramfs rebuild, so the menu it writes refers to the images that are now in /boot.
  WENDRO_TRY(chroot_run(context, target,
                        {"/usr/sbin/grub-install", "--target=x86_64-efi",
                         "--efi-directory=/boot/efi", "--bootloader-id=debian", "--recheck"},
                        "grub-install"));
  WENDRO_TRY(chroot_run(context, target, {"/usr/sbin/update-grub"}, "update-grub"));
  // Announces work still to come: the sync and the unmounts happen in the TargetMounts destructor
  // as this function returns.
  progress("Finishing…");
  return {};
}

}  // namespace

// Neither a slash nor a dot is allowed after the prefix, so "/dev/../etc/passwd" and
// "/dev/mapper/x" are both refused. What remains is one name directly under /dev, which can be
// compared with the names lsblk prints.
base::Result<std::string> disk_kernel_name(std::string_view device) {
  if (device.substr(0, 5) != "/dev/") return base::Error("the disk must be a /dev/ path");
  std::string_view name = device.substr(5);
  bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    // The cast matters because isalnum is undefined for negative values, which bytes above 127 are
    // where char is signed.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
  if (!plain) return base::Error("that isn't a disk's device path");
  return std::string(name);
}

std::string parent_disk_name(std::string_view lsblk_parents) {
  for (auto line : accounts::split_lines(lsblk_parents)) {
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
      if (c == ' ' || c == '\t') {
        if (!word.empty()) words.push_back(std::move(word));
        // A moved-from string has unspecified contents, so it is cleared before the next word is
        // collected.
        word.clear();
      } else {
        word += c;
      }
    }
    if (!word.empty()) words.push_back(std::move(word));
    if (words.size() < 2 || words[1] != "disk") continue;
    std::string name = words[0];
    // Repeats until no mark matches, since several can stand in a row: "└─sda" loses "└", then
    // "─", and leaves "sda". Each box character is several bytes in UTF-8, hence the erase by
    // mark.size().
    for (bool changed = true; changed;) {
      changed = false;
      for (std::string_view mark : {"└", "├", "─", "│", " "}) {
        if (name.starts_with(mark)) {
          name.erase(0, mark.size());
          changed = true;
        }
      }
    }
    return name;
  }
  return {};
}

base::Status check_target_disk(std::string_view lsblk_json, std::string_view name,
                               std::string_view live_disk) {
  // With exceptions turned off, bad input gives a discarded value that isn't an object, so it ends
  // in the "doesn't know" error below.
  auto json = nlohmann::json::parse(lsblk_json, nullptr, false);
  const nlohmann::json* disk = nullptr;
  if (json.is_object() && json.contains("blockdevices") && json["blockdevices"].is_array()) {
    // Searches the top level alone; partitions nested under "children" can't match the name.
    for (const auto& device : json["blockdevices"]) {
      if (device.is_object() && string_member(device, "name") == name) disk = &device;
    }
  }
  if (!disk) return base::Error("lsblk doesn't know /dev/" + std::string(name));
  if (string_member(*disk, "type") != "disk") {
    return base::Error("/dev/" + std::string(name) + " isn't a whole disk");
  }
  if (name == live_disk) return base::Error("WendroShell is running from this disk");
  auto ro = disk->find("ro");
  // Accepts both ways lsblk may write the flag: a JSON boolean or the string "1".
  if (ro != disk->end() &&
      ((ro->is_boolean() && ro->get<bool>()) || string_member(*disk, "ro") == "1")) {
    return base::Error("the disk is read-only");
  }
  // Size may likewise be a number or a string of digits. When it is missing or unreadable it stays
  // 0 and fails the minimum. The limit is 8 * 2^30 = 8589934592 bytes, so a disk one byte smaller
  // is refused.
  unsigned long long size = 0;
  auto size_value = disk->find("size");
  if (size_value != disk->end() && size_value->is_number_unsigned()) {
    size = size_value->get<unsigned long long>();
  }
  if (std::string text = string_member(*disk, "size"); !text.empty()) {
    size = std::strtoull(text.c_str(), nullptr, 10);
  }
  if (size < kMinimumDiskBytes) return base::Error("the disk is smaller than 8 GB");
  if (any_mountpoint(*disk))
    return base::Error("something on the disk is in use (mounted or swap)");
  return {};
}

std::string partition_path(std::string_view device, int number) {
  std::string path(device);
  // A disk name ending in a digit needs a "p" in between: without it, partition 1 of nvme0n1 would
  // read "nvme0n11".
  if (!path.empty() && std::isdigit(static_cast<unsigned char>(path.back()))) path += 'p';
  return path + std::to_string(number);
}

base::Status install_disk(const HelperContext& context, const std::vector<std::string>& args,
                          std::string& input) {
  // args[0] is the verb itself, so three arguments make four entries.
  if (args.size() != 4) {
    return base::Error("install-disk takes a disk, a user name and a computer name");
  }
  const std::string &device = args[1], &user = args[2], &computer = args[3];
  std::error_code error;
  if (!std::filesystem::exists(context.fact("/usr/lib/wendroshell/live"), error)) {
    return base::Error("this isn't the live system");
  }
  if (!std::filesystem::is_directory(context.fact("/sys/firmware/efi"), error)) {
    return base::Error("this computer wasn't started with UEFI");
  }
  WENDRO_TRY_ASSIGN(std::string name, disk_kernel_name(device));
  if (!accounts::check_computer_name(computer))
    return base::Error("that isn't a valid computer name");
  WENDRO_TRY(check_first_user(context, user));
  // The last early return after which no password is held. Everything below stores its result in
  // status instead, so that control reaches the wipe.
  WENDRO_TRY_ASSIGN(std::string password, read_password_line(std::move(input)));
  // The -b option gives sizes in plain bytes, which check_target_disk compares with the minimum; a
  // form such as "8G" would be read as 8.
  auto listing = tool_output(
      context, {kLsblk, "-J", "-b", "-o", "NAME,TYPE,SIZE,RO,MOUNTPOINTS", device}, "lsblk");
  base::Status status;
  if (!listing) {
    status = std::move(listing).error();
  } else {
    status = check_target_disk(*listing, name, live_disk(context));
    if (status) status = install_onto(context, device, user, computer, password);
  }
  wipe(password);
  return status;
}

}  // namespace wendro::root_helper
