/*
 * Reads package details from dpkg tools' output, words the install window's status lines, and
 * keeps a private copy of the package file. Control text goes through parse_control_fields into an
 * ordered list that find_field searches; the installed version comes from dpkg-query through
 * parse_installed_version and feeds deb_status_markup. Status lines are markup, so text from
 * outside is escaped before it is put in. PackageCopy owns its folder and file and deletes them
 * when dropped.
 */
#include "host/system/deb_package.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "accounts/text.hpp"
#include "base/c_number.hpp"
#include "base/child_process.hpp"
#include "base/unique_fd.hpp"
#include "host/system/markup.hpp"

namespace wendro::host::system {
namespace {

std::string_view trim_ascii(std::string_view text) {
  const char* space = " \t\r\n\f\v";
  auto start = text.find_first_not_of(space);
  if (start == std::string_view::npos) return {};
  auto end = text.find_last_not_of(space);
  return text.substr(start, end - start + 1);
}

std::string_view trim_end(std::string_view text) {
  auto end = text.find_last_not_of(" \t\r\n\f\v");
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// Folds the letters A to Z by hand, so the user's locale has no influence; other bytes must match
// exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// A line starting with a space continues the field before it, and a lone "." there stands for a
// blank line: "greets", " one", " ." and " two" give "greets\none\n\ntwo". Continuations before
// the first field and lines without a colon are skipped. Repeated keys are kept in order.
std::vector<ControlField> parse_control_fields(std::string_view text) {
  std::vector<ControlField> fields;
  std::string decoded = accounts::lossy_utf8(text);
  for (auto line : accounts::split_lines(decoded)) {
    if (!line.empty() && line[0] == ' ') {
      if (fields.empty()) continue;
      std::string& value = fields.back().value;
      value += "\n";
      std::string_view rest = line.substr(1);
      if (trim_ascii(rest) != ".") value += std::string(trim_end(rest));
      continue;
    }
    // The first colon splits the line, so "Version: 1:2.0" keeps "1:2.0" as its value.
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    fields.push_back({std::string(trim_ascii(line.substr(0, colon))),
                      std::string(trim_ascii(line.substr(colon + 1)))});
  }
  return fields;
}

std::optional<std::string> find_field(const std::vector<ControlField>& fields,
                                      std::string_view key) {
  for (const auto& field : fields) {
    if (iequals(field.key, key)) return field.value;
  }
  return std::nullopt;
}

// The limits are in kibibytes: 1024 is one MB and 1048576 (1024 x 1024) one GB. The unit is chosen
// before rounding, so 1048575 is still shown as "1024.0 MB". Text that isn't a number comes back
// as given, with its outer spaces.
std::string installed_size_text(std::string_view value) {
  std::string text(trim_ascii(value));
  // dpkg writes the C form, and the window shows it so too, whatever the user's locale.
  const std::optional<double> number = base::read_c_double(text);
  if (!number) return std::string(value);
  const double kib = *number;
  if (kib >= 1048576) return base::c_fixed(kib / 1024 / 1024, 1) + " GB";
  if (kib >= 1024) return base::c_fixed(kib / 1024, 1) + " MB";
  return base::c_fixed(kib, 0) + " KB";
}

std::optional<std::string> parse_installed_version(std::string_view output) {
  std::string text = accounts::lossy_utf8(output);
  auto tab = text.find('\t');
  if (tab == std::string::npos) return std::nullopt;
  // The space before "installed" matters: "install ok installed" passes, while a status ending in
  // "not-installed" doesn't.
  if (!std::string_view(text).substr(0, tab).ends_with(" installed")) return std::nullopt;
  return text.substr(tab + 1);
}

std::optional<std::string> query_installed_version(const std::string& package) {
  base::ChildSpec spec;
  // No shell is involved, so ${Status} reaches dpkg-query as it stands, and "--" keeps a package
  // name from being read as an option. For an unknown package the output has no tab, which
  // parse_installed_version turns into none.
  spec.argv = {"dpkg-query", "-W", "-f=${Status}\t${Version}", "--", package};
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kNull;
  auto run = base::run_captured(std::move(spec));
  if (!run) return std::nullopt;
  return parse_installed_version(run->out);
}

std::string deb_status_markup(const std::optional<std::string>& installed,
                              const std::string& version) {
  if (!installed) return "Not installed yet.";
  if (*installed == version) return "<b>This version is already installed.</b>";
  return "<b>Version " + escape_markup(*installed) + " is installed;</b> this replaces it.";
}

std::string deb_finish_markup(int code, std::string_view log, const std::string& note,
                              bool& retry) {
  if (code == 0) {
    retry = false;
    return "<b>Installed.</b>";
  }
  retry = true;
  // pkexec uses 126 and 127 when authorization is dismissed or not obtained, but an install
  // command can end with them too. They are taken as a refused prompt only while the log is blank.
  if ((code == 126 || code == 127) && accounts::trim_unicode(log).empty()) {
    return "Not installed: the password prompt was cancelled or refused.";
  }
  auto lines = accounts::split_lines(log);
  std::optional<std::string> reason;
  // Both searches run from the end, so the newest line wins. An "E:" line is preferred even when
  // other output follows it; failing that, the last line that isn't blank is used, and with a
  // blank log the note.
  for (auto it = lines.rbegin(); it != lines.rend() && !reason; ++it) {
    if (it->starts_with("E:")) reason = std::string(*it);
  }
  for (auto it = lines.rbegin(); it != lines.rend() && !reason; ++it) {
    if (!accounts::trim_unicode(*it).empty()) reason = std::string(*it);
  }
  return "<b>Couldn't install</b> (exit " + std::to_string(code) +
         "): " + escape_markup(reason ? *reason : note);
}

base::Result<PackageCopy> PackageCopy::make(const std::string& path) {
  // O_NONBLOCK keeps open from waiting on a FIFO with no writer; such a file is then turned down
  // by the S_ISREG test. fstat looks at the open descriptor, so the file checked is the one that
  // gets copied.
  base::UniqueFd source(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!source) return base::errno_error("opening " + path, errno);
  struct stat info {};
  if (::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return base::Error(path + " isn't a regular file");
  }
  const char* runtime = ::getenv("XDG_RUNTIME_DIR");
  const char* temporary = ::getenv("TMPDIR");
  // A variable that is set but empty is passed over like a missing one: XDG_RUNTIME_DIR, then
  // TMPDIR, then "/tmp".
  std::string base = runtime && *runtime ? runtime : temporary && *temporary ? temporary : "/tmp";
  std::string folder = base + "/wendro-deb-XXXXXX";
  if (!::mkdtemp(folder.data())) return base::errno_error("making a folder in " + base, errno);
  // Created before the file is opened, so from here on an early return removes the folder and any
  // partial copy. `target` is declared later and so closed first.
  PackageCopy copy;
  copy.folder_ = folder;
  copy.path_ = folder + "/" + std::filesystem::path(path).filename().string();
  base::UniqueFd target(
      ::open(copy.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!target) return base::errno_error("copying " + path, errno);
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(source.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::errno_error("reading " + path, errno);
    if (n == 0) break;
    // write may take part of the block, so `done` counts what has been stored: with n = 65536 and
    // 40000 written, the next call offers the remaining 25536 bytes.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(target.get(), buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return base::errno_error("copying " + path, errno);
      done += w;
    }
  }
  return copy;
}

// The strings are cleared because a moved-from string has an unspecified value; a leftover path
// would make the destructor of `other` delete the copy that now belongs to the new value.
PackageCopy::PackageCopy(PackageCopy&& other) noexcept
    : folder_(std::move(other.folder_)), path_(std::move(other.path_)) {
  other.folder_.clear();
  other.path_.clear();
}

PackageCopy::~PackageCopy() {
  if (!path_.empty()) ::unlink(path_.c_str());
  if (!folder_.empty()) ::rmdir(folder_.c_str());
}

}  // namespace wendro::host::system
