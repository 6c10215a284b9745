// The helper's test-mode build, run unprivileged against recording fakes of its tools.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "accounts/passwd.hpp"
#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "testing/test_env.hpp"

namespace wendro::root_helper {
namespace {

// SetUp writes the same fake script under each of these names into the test's bin folder, where
// the helper's test mode looks up a tool by the last part of its path. chroot is among them, so
// commands meant for a newly installed system are logged as its arguments and not run.
const char* const kTools[] = {"apt-get", "useradd", "userdel", "chpasswd",  "gpasswd",   "lsblk",
                              "findmnt", "sfdisk",  "udevadm", "mkfs.vfat", "mkfs.ext4", "mount",
                              "umount",  "rsync",   "blkid",   "chroot",    "sync"};

/// The first person uids that aren't the running one: whoever runs the tests (uid 1000 on a
/// fresh machine) is the fixture's "me" and must never also be one of its other users.
std::vector<std::string> other_person_uids(std::size_t count) {
  std::vector<std::string> uids;
  // With a first person uid of 1000 and the tests running as 1000, a count of 2 skips 1000 and
  // gives 1001 and 1002. Run as any uid outside that stretch, the result is 1000 and 1001.
  for (std::uint32_t uid = accounts::kFirstPersonUid; uids.size() < count; ++uid) {
    if (uid != ::getuid()) uids.push_back(std::to_string(uid));
  }
  return uids;
}

// "me" gets the uid of the running process because the helper's test mode takes its real uid as
// the caller. That is what lets a test ask for the caller's own removal, while ada and bob are
// always somebody else.
std::string fixture_passwd() {
  const auto uids = other_person_uids(2);
  // The uid serves as the group id too: "bob", "1001", "Bob" gives
  // "bob:x:1001:1001:Bob:/home/bob:/bin/bash".
  auto person = [](const std::string& name, const std::string& uid, const std::string& gecos) {
    return name + ":x:" + uid + ":" + uid + ":" + gecos + ":/home/" + name + ":/bin/bash\n";
  };
  return "root:x:0:0:root:/root:/bin/bash\n"
         "messagebus:x:100:101::/nonexistent:/usr/sbin/nologin\n" +
         person("ada", uids[0], "Ada,,,") + person("bob", uids[1], "Bob") +
         "me:x:" + std::to_string(::getuid()) + ":100:Me:/home/me:/bin/bash\n";
}

// Tells whether "me" counts as a person to the helper. Outside this range the uid check refuses
// "me" as a system account before the rule against removing oneself is reached.
bool running_as_a_person() {
  return ::getuid() >= accounts::kFirstPersonUid && ::getuid() <= accounts::kLastPersonUid;
}

// Gives each test a temporary folder that stands in for the computer's root: facts, fake tools and
// their log all live there. A test adjusts files with write(), starts the real helper program with
// helper(), and then reads from calls() which tools ran, with which arguments and in which order.
// The helper is a separate process, so the folder, its arguments, environment and standard streams
// are the only ways to influence it.
class RootHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // sys/firmware/efi has to exist for install-disk to accept the computer as started with UEFI;
    // a refusal test removes it again.
    for (const char* sub : {"bin", "etc", "usr/lib/wendroshell", "sys/firmware/efi",
                            "run/live/rootfs/filesystem.squashfs", "home"}) {
      std::filesystem::create_directories(dir_ / sub);
    }
    write("etc/passwd", fixture_passwd());
    // "me" is in sudo beside ada, so by default ada may lose her administrator rights;
    // LastAdministratorStays rewrites this line. staff has no user of the same name, which leaves
    // the group check as the only one that can refuse it.
    write("etc/group", "sudo:x:27:ada,me\nmessagebus:x:101:\nstaff:x:50:\n");
    // The presence of this file marks the live system; its content is empty.
    write("usr/lib/wendroshell/live", "");
    // The live medium is on sda1, and the parents list below leads from there to the disk sda. The
    // install target /dev/sdb is therefore a different disk and is accepted.
    write("findmnt-live", "/dev/sda1\n");
    write("parents", "sda1 part\n└─sda disk\n");
    // 17179869184 bytes are 16 GiB, well above the 8 GB minimum, and the null mount point means
    // that nothing on the disk is in use.
    write("lsblk.json", R"({"blockdevices":[{"name":"sdb","type":"disk","size":17179869184,)"
                        R"("ro":false,"mountpoints":[null]}]})");
    // The path is pasted into the script's text, so the fakes find their files without relying on
    // the environment the helper gives its tools.
    const std::string root = dir_.path();
    // Each call is logged as the tool's name and its arguments in brackets, such as "userdel [-r]
    // [--] [bob]"; brackets keep empty arguments and spaces visible. Standard input is logged only
    // for chpasswd, sfdisk and chpasswd inside chroot. Control files then steer the result:
    // "fail-chpasswd" makes chpasswd exit with 1, "apt-fails" makes apt-get exit with 100, and
    // "swap" names a file that apt-get overwrites before it reads its last argument. Logging comes
    // first, so failed calls are recorded too. blkid answers "uuid-sdb2" for /dev/sdb2.
    const std::string script =
        "#!/bin/sh\n"
        "n=$(basename \"$0\")\nlog='" +
        root +
        "/calls'\n"
        "printf '%s' \"$n\" >> \"$log\"\n"
        "for a in \"$@\"; do printf ' [%s]' \"$a\" >> \"$log\"; done\necho >> \"$log\"\n"
        "case \"$n $2\" in chpasswd*|sfdisk*|'chroot /usr/sbin/chpasswd')\n"
        "  printf 'stdin: ' >> \"$log\"; cat >> \"$log\";;\nesac\n"
        "[ -f \"" +
        root +
        "/fail-$n\" ] && exit 1\n"
        "case \"$n\" in\n"
        "  apt-get) for last in \"$@\"; do :; done\n"
        "    if [ -f '" +
        root + "/swap' ]; then echo swapped > \"$(cat '" + root +
        "/swap')\"; fi\n"
        "    case \"$last\" in *.deb) printf 'deb: ' >> \"$log\"; cat \"$last\" >> \"$log\";; "
        "esac\n"
        "    [ -f '" +
        root +
        "/apt-fails' ] && { echo 'E: Unable to locate package' >&2; exit 100; }\n"
        "    ;;\n"
        "  findmnt) [ \"$3\" = /run/live/medium ] && cat '" +
        root +
        "/findmnt-live';;\n"
        "  lsblk) case \"$1\" in -J) cat '" +
        root + "/lsblk.json';; *) cat '" + root +
        "/parents';; esac;;\n"
        "  blkid) for last in \"$@\"; do :; done; echo \"uuid-$(basename \"$last\")\";;\n"
        "esac\nexit 0\n";
    for (const char* tool : kTools) {
      write(std::string("bin/") + tool, script);
      ::chmod((dir_ / "bin/" + tool).c_str(), 0755);
    }
  }

  void write(const std::string& name, const std::string& text) {
    // ASSERT_TRUE leaves only this function when it fails; the caller goes on with the failure
    // recorded.
    ASSERT_TRUE(base::write_file_atomic(dir_ / name, text).ok());
  }
  std::string calls() {
    // The log doesn't exist until a fake has run, so a missing file reads as "", which the refusal
    // tests take as proof that no tool was started.
    auto text = base::read_file(dir_ / "calls");
    return text ? *text : std::string();
  }

  struct Run {
    int code;
    std::string out, err;
  };
  Run helper(std::vector<std::string> args, const std::string& input = "",
             std::vector<std::string> env = {}) {
    base::ChildSpec spec;
    // The helper drops --test-root and the folder before it looks for the verb, so args begins
    // with the verb as on a real command line.
    spec.argv = {testing::program("root-helper-test"), "--test-root", dir_.path()};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    // Lets a test add variables for the helper itself, such as PKEXEC_UID.
    spec.env_overrides = std::move(env);
    spec.in = base::Stdio::kPipe;
    spec.out = base::Stdio::kPipe;
    spec.err = base::Stdio::kPipe;
    auto run = base::run_captured(std::move(spec), input);
    EXPECT_TRUE(run.ok());
    if (!run) return {-1, "", ""};
    // -1 stands for a helper that was ended other than by exiting, so it can't be mistaken for the
    // refusal code 1.
    return {run->status.exited ? run->status.code : -1, run->out, run->err};
  }

  testing::TempDir dir_;
};

TEST_F(RootHelperTest, VerbsRunTheirTools) {
  // These options come before the apt-get command in the expected log.
  const std::string confdef =
      "[-o] [Dpkg::Options::=--force-confdef] [-o] "
      "[Dpkg::Options::=--force-confold]";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string calls;
  };
  // "pa ss:w" shows that spaces and colons in a password reach chpasswd unchanged after the
  // "carol:" prefix. An empty full name still appears as "[]", since --comment is passed either
  // way. The "--" before a name keeps the tool from reading it as an option.
  const std::vector<Case> cases = {
      {"apt-update", {"apt-update"}, "", "apt-get " + confdef + " [update]\n"},
      {"apt-upgrade",
       {"apt-upgrade"},
       "",
       "apt-get " + confdef + " [upgrade] [-y] [--with-new-pkgs]\n"},
      {"add a standard user",
       {"add-user", "carol", "Carol Ann", "standard"},
       "pa ss:w\n",
       "useradd [--create-home] [--shell] [/bin/bash] [--user-group] [--comment] [Carol Ann] "
       "[--] [carol]\nchpasswd\nstdin: carol:pa ss:w\n"},
      {"add an administrator",
       {"add-user", "carol", "", "admin"},
       "pw\n",
       "useradd [--create-home] [--shell] [/bin/bash] [--user-group] [--comment] [] [--groups] "
       "[sudo] [--] [carol]\nchpasswd\nstdin: carol:pw\n"},
      {"delete", {"delete-user", "bob"}, "", "userdel [-r] [--] [bob]\n"},
      {"make admin", {"set-admin", "bob", "yes"}, "", "gpasswd [-a] [bob] [sudo]\n"},
      {"drop admin", {"set-admin", "ada", "no"}, "", "gpasswd [-d] [ada] [sudo]\n"},
      {"password", {"set-password", "bob"}, "new one\n", "chpasswd\nstdin: bob:new one\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fakes append to the log, so the previous case's lines have to go. Nothing else needs a
    // reset: the fakes leave passwd and group as they are, and making bob an administrator has no
    // effect on the later cases.
    std::filesystem::remove(dir_ / "calls");
    auto run = helper(c.args, c.input);
    EXPECT_EQ(run.code, 0) << run.err;
    // Comparing the whole log also catches an extra tool, a missing one or a changed order.
    EXPECT_EQ(calls(), c.calls);
  }
}

TEST_F(RootHelperTest, Refusals) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    const char* err;
  };
  // Cases about names and full names carry a valid password, so only the fault under test can
  // cause the refusal. The escape literal is split because "\x1bb" would take the final b as
  // another hex digit.
  const std::vector<Case> cases = {
      {"reserved name",
       {"add-user", "root", "", "standard"},
       "pw\n",
       "root-helper: that isn't a valid user name\n"},
      {"existing user",
       {"add-user", "bob", "", "standard"},
       "pw\n",
       "root-helper: there's already a user bob\n"},
      {"existing group",
       {"add-user", "staff", "", "standard"},
       "pw\n",
       "root-helper: there's already a group staff\n"},
      {"control character",
       {"add-user", "carol",
        "a\x1b"
        "b",
        "standard"},
       "pw\n",
       "root-helper: the full name can't contain :, , or control characters\n"},
      {"two-line password",
       {"add-user", "carol", "", "standard"},
       "pw\nmore\n",
       "root-helper: the password must be one line on standard input\n"},
      {"empty password",
       {"set-password", "bob"},
       "\n",
       "root-helper: the password must be one line on standard input\n"},
      {"delete root", {"delete-user", "root"}, "", "root-helper: that isn't a valid user name\n"},
      {"delete a system account",
       {"delete-user", "messagebus"},
       "",
       "root-helper: messagebus is a system account\n"},
      {"delete the caller",
       {"delete-user", "me"},
       "",
       // A test run under a system account's uid sees the caller refused as such.
       running_as_a_person() ? "root-helper: you can't remove yourself\n"
                             : "root-helper: me is a system account\n"},
      {"unknown verb", {"format-c"}, "", "root-helper: unknown verb format-c\n"},
      {"extra argument", {"apt-update", "now"}, "", "root-helper: apt-update takes no arguments\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_ / "calls");
    auto run = helper(c.args, c.input);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, c.err);
    // An empty log means that the refusal came before any tool could change something.
    EXPECT_EQ(calls(), "");
  }
}

TEST_F(RootHelperTest, AddedUserWithoutPasswordIsRemovedAgain) {
  // The fake useradd still succeeds, so the failure comes when the account already exists.
  write("fail-chpasswd", "");
  auto run = helper({"add-user", "carol", "", "standard"}, "pw\n");
  EXPECT_EQ(run.code, 1);
  // The reported error is the one from chpasswd, not the outcome of the cleanup by userdel.
  EXPECT_EQ(run.err, "root-helper: chpasswd failed (exit status 1)\n");
  EXPECT_NE(calls().find("userdel [-r] [--] [carol]\n"), std::string::npos) << calls();
}

TEST_F(RootHelperTest, LastAdministratorStays) {
  // Drops "me" from the line SetUp wrote, which leaves ada alone in sudo. She is never the caller,
  // so delete-user can't be refused for that reason instead.
  write("etc/group", "sudo:x:27:ada\n");
  for (auto args : {std::vector<std::string>{"delete-user", "ada"},
                    std::vector<std::string>{"set-admin", "ada", "no"}}) {
    auto run = helper(args);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "root-helper: ada is the last administrator\n");
  }
  EXPECT_EQ(calls(), "");
}

TEST_F(RootHelperTest, InstallsACopyOfThePackage) {
  write("home/app.deb", "original package");
  // The swap file holds the package's path, so the fake apt-get replaces the original with
  // "swapped" before it reads the file it was given. Had the helper passed on the original path,
  // the log would show "deb: swapped".
  write("swap", dir_ / "home/app.deb");
  auto run = helper({"install-deb", dir_ / "home/app.deb"});
  EXPECT_EQ(run.code, 0) << run.err;
  std::string log = calls();
  // apt got a private copy, made before the original was swapped, and the copy is gone.
  EXPECT_NE(log.find("deb: original package"), std::string::npos) << log;
  // The copy's path is logged as apt-get's argument; it lies under the test folder's own var/tmp.
  EXPECT_NE(log.find("/var/tmp/wendroshell-deb."), std::string::npos) << log;
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "var/tmp"));
}

TEST_F(RootHelperTest, PackageRefusals) {
  write("home/app.deb", "x");
  // The link's name ends in .deb and its target is a plain file, so being a link is all that can
  // refuse it. The folder likewise has the right ending, which takes it past the name check to the
  // file type check.
  std::filesystem::create_symlink(dir_ / "home/app.deb", dir_ / "home/link.deb");
  std::filesystem::create_directories(dir_ / "home/folder.deb");
  write("home/notes.txt", "x");
  struct Case {
    std::string path;
    const char* err;
  };
  const Case cases[] = {
      {dir_ / "home/link.deb", "can't open"},
      {dir_ / "home/folder.deb", "isn't a regular file"},
      {dir_ / "home/notes.txt", "only .deb packages can be installed"},
      {"app.deb", "the package path must be absolute"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto run = helper({"install-deb", c.path});
    EXPECT_EQ(run.code, 1);
    // Only a fragment is looked for, so a message may also contain the path, which changes with
    // each temporary folder.
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  EXPECT_EQ(calls(), "");
}

TEST_F(RootHelperTest, AptErrorLineReachesTheCaller) {
  write("apt-fails", "");
  auto run = helper({"apt-update"});
  EXPECT_EQ(run.code, 1);
  // This line is apt-get's own: run_tool lets the tool inherit the helper's stderr, so it arrives
  // in the same stream as the helper's message.
  EXPECT_NE(run.err.find("E: Unable to locate package\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("root-helper: apt-get failed (exit status 100)"), std::string::npos);
}

TEST_F(RootHelperTest, InstallDiskRunsEveryStepAndUnmounts) {
  auto run = helper({"install-disk", "/dev/sdb", "carol", "my-pc"}, "secret\n");
  ASSERT_EQ(run.code, 0) << run.err;
  std::string log = calls();
  // Each fragment may appear anywhere in the log, so this loop checks that a step ran and with
  // which arguments, not its place in the order. The partitions follow from the disk's name:
  // /dev/sdb gives /dev/sdb1 for the EFI file system and /dev/sdb2 for the system.
  for (const std::string& step : std::vector<std::string>{
           "sfdisk [--wipe] [always] [--wipe-partitions] [always] [/dev/sdb]\nstdin: label: gpt",
           "mkfs.vfat [-F] [32] [-n] [EFI] [/dev/sdb1]",
           "mkfs.ext4 [-F] [-L] [wendroshell] [/dev/sdb2]", "rsync [-aHAX] [--numeric-ids]",
           "[/usr/sbin/useradd]", "[--groups] [sudo] [--] [carol]",
           "[/usr/sbin/chpasswd]\nstdin: carol:secret\n", "[/usr/bin/dpkg] [--purge] [live-boot]",
           "[/usr/sbin/grub-install] [--target=x86_64-efi]",
           "umount [--recursive] [" + dir_.path() + "/mnt/wendroshell-target."}) {
    EXPECT_NE(log.find(step), std::string::npos) << step << "\n" << log;
  }
  // The fakes mount nothing, so the files meant for the new system lie in the target folder.
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "mnt")) {
    auto fstab = base::read_file(entry.path().string() + "/etc/fstab");
    // The text is dereferenced next, so a missing file has to end the test here.
    ASSERT_TRUE(fstab.ok());
    // The UUIDs are the fake blkid's answers for the two partitions, which shows that the root
    // entry uses sdb2 and the EFI entry sdb1.
    EXPECT_EQ(*fstab,
              "UUID=uuid-sdb2 / ext4 errors=remount-ro 0 1\n"
              "UUID=uuid-sdb1 /boot/efi vfat umask=0077 0 1\n");
    EXPECT_EQ(*base::read_file(entry.path().string() + "/etc/hostname"), "my-pc\n");
  }
  // Progress text goes to standard output, apart from the errors on stderr.
  EXPECT_NE(run.out.find("Copying the system…"), std::string::npos);
}

TEST_F(RootHelperTest, InstallDiskRefusals) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::function<void()> setup;
    const char* err;
  };
  // The same name and size as the accepted disk, with only the type changed.
  const std::string partition =
      R"({"blockdevices":[{"name":"sdb","type":"part","size":17179869184,"ro":false}]})";
  // Each case starts from the fixture that a successful install uses and spoils one thing, either
  // an argument, the input or a file changed by setup. The expected message therefore belongs to
  // that one check.
  const std::vector<Case> cases = {
      {"a partition",
       {"install-disk", "/dev/sdb", "carol", "pc"},
       "pw\n",
       [&] { write("lsblk.json", partition); },
       "root-helper: /dev/sdb isn't a whole disk\n"},
      {"mounted disk",
       {"install-disk", "/dev/sdb", "carol", "pc"},
       "pw\n",
       [&] {
         // A single real mount point in place of null is enough to count as in use.
         write("lsblk.json", R"({"blockdevices":[{"name":"sdb","type":"disk","size":17179869184,)"
                             R"("ro":false,"mountpoints":["/media/usb"]}]})");
       },
       "root-helper: something on the disk is in use (mounted or swap)\n"},
      {"small disk",
       {"install-disk", "/dev/sdb", "carol", "pc"},
       "pw\n",
       [&] {
         // 1000 bytes is far below the minimum, while type and read-only flag stay acceptable.
         write("lsblk.json",
               R"({"blockdevices":[{"name":"sdb","type":"disk","size":1000,"ro":false}]})");
       },
       "root-helper: the disk is smaller than 8 GB\n"},
      {"the live disk",
       {"install-disk", "/dev/sdb", "carol", "pc"},
       "pw\n",
       [&] { write("parents", "sdb1 part\n└─sdb disk\n"); },
       "root-helper: WendroShell is running from this disk\n"},
      {"system name",
       {"install-disk", "/dev/sdb", "messagebus", "pc"},
       "pw\n",
       [] {},
       "root-helper: messagebus is the name of a system account\n"},
      {"bad computer name",
       {"install-disk", "/dev/sdb", "carol", "-pc"},
       "pw\n",
       [] {},
       "root-helper: that isn't a valid computer name\n"},
      {"not a device",
       {"install-disk", "/dev/../sdb", "carol", "pc"},
       "pw\n",
       [] {},
       "root-helper: that isn't a disk's device path\n"},
      {"no password",
       {"install-disk", "/dev/sdb", "carol", "pc"},
       "",
       [] {},
       "root-helper: the password must be one line on standard input\n"},
      {"installed system",
       {"install-disk", "/dev/sdb", "carol", "pc"},
       "pw\n",
       [&] { std::filesystem::remove(dir_ / "usr/lib/wendroshell/live"); },
       "root-helper: this isn't the live system\n"},
      {"legacy BIOS",
       {"install-disk", "/dev/sdb", "carol", "pc"},
       "pw\n",
       [&] { std::filesystem::remove(dir_ / "sys/firmware/efi"); },
       "root-helper: this computer wasn't started with UEFI\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework calls SetUp only once for the whole test, so it is repeated here to undo the
    // previous case's setup. Without it, the partition data of the first case would still be there
    // and decide the later ones.
    SetUp();
    c.setup();
    std::filesystem::remove(dir_ / "calls");
    auto run = helper(c.args, c.input);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, c.err);
    // Other tools may have run, since lsblk and findmnt supply the facts behind some refusals.
    // sfdisk is the one that would rewrite the disk's partition table, so it must be absent.
    EXPECT_EQ(calls().find("sfdisk"), std::string::npos);
  }
}

TEST_F(RootHelperTest, TestRootIsRefusedUnderPkexec) {
  // The helper looks only at whether the variable is set, so its value doesn't matter. The refusal
  // comes before a verb is chosen, and the log stays empty.
  auto run = helper({"apt-update"}, "", {"PKEXEC_UID=1000"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "root-helper: --test-root is only for unprivileged test runs\n");
  EXPECT_EQ(calls(), "");
}

}  // namespace
}  // namespace wendro::root_helper
