/*
 * Carries out the helper's verbs: run_verb matches the first argument and either runs a tool
 * directly or passes control to a function for that verb. The account verbs follow one pattern:
 * count the arguments, read the account files, let the rules decide, and only then start a tool.
 * Passwords arrive in the input text, go to chpasswd on its standard input, and are wiped after
 * use. A package is first copied to a private folder, and apt is given that copy.
 */
#include "root-helper/verbs.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/file_io.hpp"
#include "base/unique_fd.hpp"
#include "root-helper/account_rules.hpp"
#include "root-helper/install_disk.hpp"

namespace wendro::root_helper {
namespace {

constexpr const char* kAptGet = "/usr/bin/apt-get";
constexpr const char* kUseradd = "/usr/sbin/useradd";
constexpr const char* kUserdel = "/usr/sbin/userdel";
constexpr const char* kChpasswd = "/usr/sbin/chpasswd";
constexpr const char* kGpasswd = "/usr/bin/gpasswd";

// The count leaves out the verb in args[0], which must exist; run_verb turns an empty list away
// before it gets here.
base::Status expect_args(const std::vector<std::string>& args, std::size_t count,
                         const char* usage) {
  if (args.size() != count + 1) return base::Error(args[0] + " takes " + usage);
  return {};
}

// Read afresh for each verb, so the rules judge the accounts as they are now. A file that can't be
// read contributes nothing to the facts.
AccountFacts read_account_facts(const HelperContext& context) {
  AccountFacts facts;
  if (auto passwd = base::read_file(context.fact("/etc/passwd"))) facts.passwd = *passwd;
  if (auto group = base::read_file(context.fact("/etc/group"))) facts.group = *group;
  return facts;
}

// chpasswd expects one "name:password" line. The status is kept until the line is wiped, so the
// copy is cleared on failure as well.
base::Status set_password(const HelperContext& context, const std::string& name,
                          std::string& password) {
  std::string line = name + ":" + password + "\n";
  auto status = run_tool(context, {kChpasswd}, "chpasswd", line, true);
  wipe(line);
  return status;
}

base::Status add_user(const HelperContext& context, const std::vector<std::string>& args,
                      std::string& input) {
  WENDRO_TRY(expect_args(args, 3, "a user name, a full name and admin or standard"));
  const std::string &name = args[1], &full_name = args[2], &kind = args[3];
  // Runs before the password is taken out of the input, so a refused request leaves no separate
  // copy to wipe.
  WENDRO_TRY(check_new_user(read_account_facts(context), name, full_name, kind));
  WENDRO_TRY_ASSIGN(std::string password, read_password_line(std::move(input)));
  std::vector<std::string> useradd = {kUseradd,       "--create-home", "--shell", "/bin/bash",
                                      "--user-group", "--comment",     full_name};
  if (kind == "admin") useradd.insert(useradd.end(), {"--groups", "sudo"});
  // The "--" ends the options, so the name can't be read as one.
  useradd.insert(useradd.end(), {"--", name});
  auto added = run_tool(context, useradd, "useradd");
  if (!added) {
    wipe(password);
    return added;
  }
  auto set = set_password(context, name, password);
  wipe(password);
  if (!set) {
    // An account without the chosen password must not stay behind half made.
    (void)run_tool(context, {kUserdel, "-r", "--", name}, "userdel");
    return set;
  }
  return {};
}

/// Opens the package without following a link and copies it into a folder only root can
/// reach, so nobody can change what is installed between the checks and apt.
base::Result<std::string> copy_package(const HelperContext& context, const std::string& path,
                                       std::string& folder) {
  if (path.empty() || path[0] != '/') return base::Error("the package path must be absolute");
  if (path.size() < 4 || path.substr(path.size() - 4) != ".deb") {
    return base::Error("only .deb packages can be installed");
  }
  // O_NONBLOCK keeps the open from hanging on a named pipe with no writer. O_NOFOLLOW refuses a
  // link as the last part of the path.
  base::UniqueFd source(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!source) return base::errno_error("can't open " + path, errno);
  struct stat info {};
  // Asks about the open descriptor, not the path, so the file checked is the very one read below,
  // even if the path is replaced meanwhile.
  if (::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return base::Error(path + " isn't a regular file");
  }
  std::string pattern = context.fact("/var/tmp/wendroshell-deb.XXXXXX");
  WENDRO_TRY(make_folders(std::filesystem::path(pattern).parent_path().string()));
  if (!::mkdtemp(pattern.data()))
    return base::errno_error("can't make a folder for the copy", errno);
  // Handed out as soon as the folder exists, so the caller can remove it even when a later step
  // here fails.
  folder = pattern;
  std::string copy = folder + "/package.deb";
  // O_EXCL insists on creating the file, and mode 0600 limits it to its owner.
  base::UniqueFd target(
      ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!target) return base::errno_error("can't copy the package", errno);
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(source.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::errno_error("can't read " + path, errno);
    if (n == 0) break;
    // write may take less than asked: if 40000 of 65536 bytes go out, the next round starts at
    // offset 40000 with 25536 left. An interrupted call is simply repeated.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(target.get(), buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return base::errno_error("can't copy the package", errno);
      done += w;
    }
  }
  return copy;
}

base::Status install_deb(const HelperContext& context, const std::vector<std::string>& args) {
  WENDRO_TRY(expect_args(args, 1, "the path of a .deb file"));
  std::string folder;
  auto copy = copy_package(context, args[1], folder);
  base::Status status;
  if (!copy) {
    status = std::move(copy).error();
  } else {
    // The copy's absolute path makes apt treat the argument as a file and not as the name of a
    // package.
    status = run_tool(context, apt_get_command(context, {"install", "-y", *copy}), "apt-get");
  }
  // Still empty when copy_package failed before making the folder; otherwise the folder goes,
  // whether or not apt succeeded.
  if (!folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  return status;
}

}  // namespace

std::vector<std::string> apt_get_command(const HelperContext&, std::vector<std::string> args) {
  // The options come first and the caller's arguments after them: {"update"} gives apt-get, the
  // two -o pairs, then update.
  std::vector<std::string> argv = {kAptGet, "-o", "Dpkg::Options::=--force-confdef", "-o",
                                   "Dpkg::Options::=--force-confold"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Must name the same verbs as those that use input in run_verb; a new verb that takes a password
// has to be added in both places.
bool verb_reads_input(const std::string& verb) {
  return verb == "add-user" || verb == "set-password" || verb == "install-disk";
}

base::Status run_verb(const HelperContext& context, const std::vector<std::string>& args,
                      std::string input) {
  if (args.empty()) return base::Error("no verb given");
  const std::string& verb = args[0];
  if (verb == "apt-update") {
    WENDRO_TRY(expect_args(args, 0, "no arguments"));
    return run_tool(context, apt_get_command(context, {"update"}), "apt-get");
  }
  if (verb == "apt-upgrade") {
    WENDRO_TRY(expect_args(args, 0, "no arguments"));
    return run_tool(context, apt_get_command(context, {"upgrade", "-y", "--with-new-pkgs"}),
                    "apt-get");
  }
  if (verb == "install-deb") return install_deb(context, args);
  if (verb == "add-user") return add_user(context, args, input);
  if (verb == "delete-user") {
    WENDRO_TRY(expect_args(args, 1, "a user name"));
    // The caller is passed along so that the rule can take into account who is asking.
    WENDRO_TRY(check_delete(read_account_facts(context), args[1], context.caller));
    return run_tool(context, {kUserdel, "-r", "--", args[1]}, "userdel");
  }
  if (verb == "set-admin") {
    WENDRO_TRY(expect_args(args, 2, "a user name and yes or no"));
    WENDRO_TRY(check_set_admin(read_account_facts(context), args[1], args[2]));
    // Membership of the sudo group is what makes an administrator here, as in add_user; gpasswd -a
    // adds the user and -d takes the user out.
    if (args[2] == "yes") return run_tool(context, {kGpasswd, "-a", args[1], "sudo"}, "gpasswd");
    return run_tool(context, {kGpasswd, "-d", args[1], "sudo"}, "gpasswd");
  }
  if (verb == "set-password") {
    WENDRO_TRY(expect_args(args, 1, "a user name"));
    WENDRO_TRY(check_person(read_account_facts(context), args[1]));
    WENDRO_TRY_ASSIGN(std::string password, read_password_line(std::move(input)));
    auto status = set_password(context, args[1], password);
    wipe(password);
    return status;
  }
  if (verb == "install-disk") return install_disk(context, args, input);
  return base::Error("unknown verb " + verb);
}

}  // namespace wendro::root_helper
