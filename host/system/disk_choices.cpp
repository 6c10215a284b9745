/*
 * Turns lsblk output into the installer's list of disks and checks the filled-in install form.
 * run_capture fetches a command's output as text, system_disk_name picks a disk name out of a
 * listing of parent devices, and parse_disk_list takes such a name to mark the matching disk.
 * Disks that can't be used stay in the list with a reason. Input that can't be parsed gives an
 * empty or zero result, not an exception.
 */
#include "host/system/disk_choices.hpp"

#include <nlohmann/json.hpp>

#include "accounts/names.hpp"
#include "accounts/text.hpp"
#include "base/c_number.hpp"
#include "base/child_process.hpp"

namespace wendro::host::system {
namespace {

// The pointer leads into `object` and is good only while that JSON value lives unchanged. A
// missing key and a value of another type both give null.
const std::string* string_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// Accepts the size as a JSON number or as a string of digits with an optional "+". Negative,
// fractional, malformed or too large values count as 0.
std::uint64_t read_size(const nlohmann::json& object) {
  auto it = object.find("size");
  if (it == object.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    auto value = it->get<std::int64_t>();
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
  }
  const std::string* digits = string_member(object, "size");
  if (!digits) return 0;
  std::string_view text = *digits;
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    std::uint64_t next = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Unsigned overflow wraps around, and dividing back reveals it: for 18446744073709551616 the
    // last step wraps to 0, and 0 / 10 isn't 1844674407370955161.
    if (next / 10 != value) return 0;
    value = next;
  }
  return value;
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

// Uses decimal units, unlike installed_size_text: 512110190592 bytes give "512 GB" and
// 2000000000000 give "2.0 TB".
std::string disk_size_text(std::uint64_t bytes) {
  // The point form whatever the user's locale, as the window's other texts are written.
  const double gb = static_cast<double>(bytes) / 1e9;
  if (gb >= 1000) return base::c_fixed(gb / 1000, 1) + " TB";
  return base::c_fixed(gb, 0) + " GB";
}

std::vector<DiskChoice> parse_disk_list(std::string_view lsblk_json, std::string_view system_disk) {
  std::vector<DiskChoice> disks;
  // With exceptions turned off, bad JSON yields a discarded value, which isn't an object and so
  // ends in an empty list.
  auto json = nlohmann::json::parse(lsblk_json, nullptr, false);
  if (!json.is_object()) return disks;
  auto devices = json.find("blockdevices");
  if (devices == json.end() || !devices->is_array()) return disks;
  for (const auto& device : *devices) {
    if (!device.is_object()) continue;
    const std::string* type = string_member(device, "type");
    const std::string* name_value = string_member(device, "name");
    if (!type || *type != "disk" || !name_value || name_value->empty()) continue;
    const std::string& name = *name_value;
    if (name.starts_with("zram") || name.starts_with("loop")) continue;
    DiskChoice disk;
    disk.size = read_size(device);
    const std::string* model_value = string_member(device, "model");
    std::string model = model_value ? std::string(accounts::trim_unicode(*model_value)) : "";
    const std::string* tran_value = string_member(device, "tran");
    std::string tran = tran_value ? upper(*tran_value) : "";
    std::string label;
    if (!model.empty() && !tran.empty()) {
      label = model + " (" + tran + ")";
    } else if (!model.empty()) {
      label = model;
    } else if (!tran.empty()) {
      label = tran + " disk";
    } else {
      label = "Disk";
    }
    auto ro = device.find("ro");
    const std::string* ro_text = string_member(device, "ro");
    // Both forms are accepted for "ro": the boolean true and the string "1".
    bool read_only =
        (ro != device.end() && ro->is_boolean() && ro->get<bool>()) || (ro_text && *ro_text == "1");
    // The first matching reason is the one shown, so the running system's disk is named as such
    // even if it is also read-only or small. An empty `system_disk` matches nothing, as empty
    // names were skipped above.
    if (name == system_disk) {
      disk.reason = "WendroShell is running from this disk";
    } else if (read_only) {
      disk.reason = "read-only";
    } else if (disk.size < kMinimumInstallBytes) {
      disk.reason = "smaller than 8 GB";
    }
    disk.row = label + " · " + disk_size_text(disk.size) + " · /dev/" + name;
    disk.device = "/dev/" + name;
    disks.push_back(std::move(disk));
  }
  return disks;
}

// Expects the name and type as the first two words of a line and returns the first one of type
// "disk", without tree marks. For "sda2 part" followed by "└─sda disk" the first line is skipped
// and the second gives "sda". With no such line the result is empty.
std::string system_disk_name(std::string_view lsblk_parents) {
  for (auto line : accounts::split_lines(lsblk_parents)) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      std::size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      if (i > start) words.push_back(line.substr(start, i - start));
    }
    if (words.size() < 2 || words[1] != "disk") continue;
    std::string name(words[0]);
    for (bool changed = true; changed;) {
      changed = false;
      // The marks take several bytes each in UTF-8, so the whole mark's size is erased. Passes
      // repeat until one removes nothing, since marks can follow each other in any order.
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

// The result is empty both when the command couldn't be run and when it printed nothing, so
// callers can't tell these apart. Error output is discarded.
std::string run_capture(std::vector<std::string> argv) {
  base::ChildSpec spec;
  spec.argv = std::move(argv);
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kNull;
  auto run = base::run_captured(std::move(spec));
  if (!run) return {};
  return std::string(accounts::trim_unicode(accounts::lossy_utf8(run->out)));
}

// Returns the message for the first rule that fails, or none when the form can be used, so the
// order decides what the user is told first. An empty password is reported before a mismatch, and
// the erase confirmation comes last.
std::optional<std::string> check_install_form(const InstallForm& form) {
  if (!form.disk_chosen) return "Pick a disk to install on.";
  if (!accounts::check_user_name(form.user_name)) {
    return "The user name must be lowercase letters, digits, - or _ (and start with a letter).";
  }
  // A password containing a line break is refused with the same message as an empty one.
  if (form.password.empty() || form.password.find('\n') != std::string::npos) {
    return "Choose a password.";
  }
  if (form.password != form.again) return "The passwords don't match.";
  if (!accounts::check_computer_name(form.computer_name)) {
    return "The computer name may only use letters, digits and -.";
  }
  if (!form.confirmed) return "Tick the box to confirm that the disk is erased.";
  return std::nullopt;
}

}  // namespace wendro::host::system
