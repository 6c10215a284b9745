/*
 * Checks the fs_* operations and the path rules on a real temporary tree: a root folder and,
 * beside it, an `outside` folder with a secret that must stay unread and unchanged. FsOps is a
 * parameterized fixture, so its cases run once per way of resolving paths, and both must give the
 * same replies. Errors are compared as one string of code and message, which pins the exact
 * wording that callers see.
 */
#include "daemon/services/fs_ops.hpp"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "daemon/services/rel_path.hpp"
#include "daemon/services/root_dir.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::services {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Looks at the name itself without following a link, so a dangling link counts as existing.
bool exists(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// Flattens a reply into one string, such as "-32006 nope doesn't exist" or "ok true", so a failed
// comparison shows the whole outcome.
std::string error_of(const proto::RpcResult& result) {
  if (result) return "ok " + result.value().dump();
  return std::to_string(result.error().code) + " " + result.error().message;
}

TEST(RelPath, Normalize) {
  struct Case {
    const char* path;
    const char* normalized;  // nullptr: refused
  };
  // Leading, trailing and doubled slashes and "." vanish. ".." is refused as a component even
  // where it would cancel out, as in "a/..", while "x..y" is an ordinary name.
  const Case cases[] = {
      {"", ""},         {"/", ""},         {".", ""},          {"/a//./b/", "a/b"},
      {"a/./b", "a/b"}, {"../x", nullptr}, {"a/../../x", nullptr}, {"a/..", nullptr},
      {"x..y", "x..y"}, {"//abs", "abs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto normalized = normalize_rel_path(c.path);
    if (!c.normalized) {
      ASSERT_FALSE(normalized);
      EXPECT_EQ(normalized.error().code, proto::kNotPermitted);
    } else {
      ASSERT_TRUE(normalized);
      EXPECT_EQ(normalized.value(), c.normalized);
    }
  }
}

/// Runs every case twice: with openat2 and with the walk that older kernels get.
class FsOps : public ::testing::TestWithParam<bool> {
 protected:
  // The root isn't created here; RootDir::open does that, and the listing test relies on it.
  void SetUp() override {
    set_openat2_enabled(GetParam());
    fs::create_directories(outside);
    ASSERT_TRUE(base::write_file_atomic(outside + "/secret", "secret"));
  }
  // The switch outlives the fixture, so it has to be set back to true for tests that follow.
  void TearDown() override { set_openat2_enabled(true); }

  // Puts a file in place without fs_write, making missing parent folders on the way, so a set-up
  // doesn't lean on the code under test.
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    ASSERT_TRUE(base::write_file_atomic(root + "/" + rel, text));
  }

  // Must stay ahead of `root` and `outside`: both are built from it, and members are initialized
  // in the order of declaration.
  wendro::testing::TempDir tmp;
  std::string root = tmp / "data/files";
  std::string outside = tmp / "outside";
};

TEST_P(FsOps, ListCreatesTheRootAndSorts) {
  auto empty = fs_list(root, "");
  ASSERT_TRUE(empty) << error_of(empty);
  EXPECT_EQ(empty.value(), json::array());
  EXPECT_TRUE(fs::is_directory(root));

  write("b.txt", "b");
  write("A.txt", "a");
  fs::create_directories(root + "/z");
  fs::create_directories(root + "/Y");
  write(".hidden", "h");
  write("Y/inner.png", "png");
  // Of the three links only c-link.txt may appear in the listing: out-link leaves the root and
  // dangling leads nowhere.
  fs::create_symlink(outside + "/secret", root + "/out-link");
  fs::create_symlink(root + "/missing", root + "/dangling");
  fs::create_symlink(root + "/A.txt", root + "/c-link.txt");
  auto listed = fs_list(root, "");
  ASSERT_TRUE(listed) << error_of(listed);
  std::vector<std::string> names;
  for (const json& entry : listed.value()) names.push_back(entry["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Y", "z", "A.txt", "b.txt", "c-link.txt"}));
  // Index 4 is c-link.txt: its own path, but size 1 from A.txt, which holds one byte.
  const json& link = listed.value()[4];
  EXPECT_EQ(link["path"], "c-link.txt");
  EXPECT_EQ(link["size"], 1);
  EXPECT_EQ(link["mime"], "text/plain");
  EXPECT_EQ(listed.value()[0]["dir"], true);
  EXPECT_EQ(listed.value()[0]["size"], 0);
  EXPECT_FALSE(listed.value()[0].contains("mime"));

  auto inner = fs_list(root, "/Y/");
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner.value()[0]["path"], "Y/inner.png");
  EXPECT_EQ(inner.value()[0]["mime"], "image/png");
  EXPECT_EQ(error_of(fs_list(root, "b.txt")), "-32006 b.txt is not a folder");
  EXPECT_EQ(error_of(fs_list(root, "nope")), "-32006 nope doesn't exist");
}

TEST_P(FsOps, PathsAreKeptInside) {
  write("in.txt", "in");
  fs::create_symlink(outside + "/secret", root + "/out-link");
  fs::create_symlink(outside, root + "/out-dir");
  fs::create_symlink(root + "/missing", root + "/dangling");
  // Points back at the root: deleting or renaming through it would hit the whole folder.
  fs::create_symlink(root, root + "/self");
  struct Case {
    const char* name;
    proto::RpcResult result;
    const char* error;
  };
  // The calls run here, in order, while the array is filled; the loop below only compares, so the
  // checks after it see the disk as all of them left it.
  Case cases[] = {
      {"dotdot", fs_read(root, "../outside/secret", "utf8"), "-32007 path \"../outside/secret\" must be relative and stay inside the package"},
      {"link out", fs_read(root, "out-link", "utf8"), "-32007 out-link is outside the allowed folder"},
      {"through a link out", fs_read(root, "out-dir/secret", "utf8"), "-32007 out-dir/secret is outside the allowed folder"},
      {"write through a link out", fs_write(root, "out-dir/new.txt", "x", "utf8"), "-32007 out-dir/new.txt is outside the allowed folder"},
      {"dangling", fs_read(root, "dangling", "utf8"), "-32006 No such file or directory (os error 2)"},
      {"delete the root", fs_delete(root, "/./"), "-32007 can't delete the root folder"},
      {"delete a link to the root", fs_delete(root, "self"), "-32007 can't delete the root folder"},
      {"rename the root", fs_rename(root, "", "x"), "-32007 can't rename the root folder"},
      {"rename a link to the root", fs_rename(root, "self", "x"), "-32007 can't rename the root folder"},
      {"delete a link out", fs_delete(root, "out-link"), "-32007 out-link is outside the allowed folder"},
      {"missing parent", fs_write(root, "notes/a.txt", "x", "utf8"), "-32006 notes/a.txt doesn't exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(c.result), c.error);
  }
  // in.txt would be gone had one of the refused deletions reached the root.
  EXPECT_TRUE(exists(root + "/in.txt"));
  EXPECT_EQ(*base::read_file(outside + "/secret"), "secret");
  EXPECT_FALSE(exists(outside + "/new.txt"));
}

TEST_P(FsOps, ReadAndWrite) {
  fs::create_directories(root + "/notes");
  auto written = fs_write(root, "/notes//a.txt", "héllo", "utf8");
  ASSERT_TRUE(written) << error_of(written);
  EXPECT_EQ(written.value()["path"], "notes/a.txt");
  EXPECT_EQ(written.value()["name"], "a.txt");
  EXPECT_EQ(written.value()["dir"], false);
  // Six bytes for five characters, since é takes two in UTF-8.
  EXPECT_EQ(written.value()["size"], 6);
  EXPECT_GT(written.value()["modified"].get<std::uint64_t>(), 1700000000000u);
  auto read = fs_read(root, "notes/a.txt", "utf8");
  ASSERT_TRUE(read);
  EXPECT_EQ(read.value(), (json{{"data", "héllo"}, {"mime", "text/plain"}, {"size", 6}}));

  // Eight bytes before the closing null, with 0x89 in front, which can't start a UTF-8 character;
  // so reading it as text has to be refused and base64 used.
  const char png[] = "\x89PNG\r\n\x1a\n";
  ASSERT_TRUE(fs_write(root, "p.png", "iVBORw0KGgo=", "base64"));
  EXPECT_EQ(*base::read_file(root + "/p.png"), std::string(png, 8));
  EXPECT_EQ(error_of(fs_read(root, "p.png", "utf8")),
            "-32602 not a UTF-8 text file (read it as base64)");
  auto as_base64 = fs_read(root, "p.png", "base64");
  ASSERT_TRUE(as_base64);
  EXPECT_EQ(as_base64.value()["data"], "iVBORw0KGgo=");
  EXPECT_EQ(as_base64.value()["mime"], "image/png");

  EXPECT_EQ(error_of(fs_write(root, "", "x", "utf8")), "-32602 a file name is required");
  EXPECT_EQ(error_of(fs_write(root, "notes", "x", "utf8")), "-32602 notes is a folder");
  EXPECT_EQ(error_of(fs_read(root, "notes", "utf8")), "-32006 notes is a folder");
  EXPECT_EQ(error_of(fs_write(root, "b.bin", "abc", "base64")).substr(0, 18), "-32602 bad base64:");
  // Padding in the middle is refused too, rather than decoding the first part only.
  EXPECT_EQ(error_of(fs_write(root, "b.bin", "QQ==QQ==", "base64")).substr(0, 18), "-32602 bad base64:");

  // The old file's mode is kept; no temporary file is left.
  ::chmod((root + "/notes/a.txt").c_str(), 0600);
  ASSERT_TRUE(fs_write(root, "notes/a.txt", "new", "utf8"));
  struct stat st;
  ASSERT_EQ(::stat((root + "/notes/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // directory_iterator also returns names with a leading dot, which fs_list hides, so a leftover
  // temporary file would make the count 2.
  std::size_t count = 0;
  for (auto& entry : fs::directory_iterator(root + "/notes")) {
    (void)entry;
    ++count;
  }
  EXPECT_EQ(count, 1u);

  // A link planted under the old fixed temporary name is not followed.
  fs::create_symlink(outside + "/secret", root + "/notes/.a.txt.wendro-tmp");
  ASSERT_TRUE(fs_write(root, "notes/a.txt", "again", "utf8"));
  EXPECT_EQ(*base::read_file(outside + "/secret"), "secret");
  EXPECT_EQ(*base::read_file(root + "/notes/a.txt"), "again");
}

TEST_P(FsOps, SizeLimits) {
  // The limit is inclusive: exactly kMaxWholeFileBytes goes both ways, one byte more is refused on
  // both.
  std::string exact(kMaxWholeFileBytes, 'x');
  ASSERT_TRUE(fs_write(root, "exact.txt", exact, "utf8"));
  auto read = fs_read(root, "exact.txt", "utf8");
  ASSERT_TRUE(read) << error_of(read);
  EXPECT_EQ(read.value()["size"], kMaxWholeFileBytes);
  const std::string max = proto::limits::megabytes(kMaxWholeFileBytes) + " max)";
  EXPECT_EQ(error_of(fs_write(root, "big.txt", exact + "x", "utf8")),
            "-32602 file too large (" + max);
  // Written without fs_write, which would refuse it, to reach the check in fs_read.
  ASSERT_TRUE(base::write_file_atomic(root + "/big.txt", exact + "x"));
  EXPECT_EQ(error_of(fs_read(root, "big.txt", "utf8")), "-32602 file too large to read (" + max);
}

TEST_P(FsOps, RangedReads) {
  write("doc.txt", "0123456789ab");
  struct Case {
    std::uint64_t offset;
    std::optional<std::uint64_t> length;
    const char* reply;
  };
  // Offset 10 with length 5 leaves 2 of 12 bytes; offset 20 is answered as 12 with no data; offset
  // 3 and length 2 give "34". nlohmann::json sorts object keys, so the dumped text has a fixed
  // order and can be compared whole.
  const Case cases[] = {
      {10, 5, R"({"data":"YWI=","length":2,"mime":"text/plain","offset":10,"size":12})"},
      {20, 5, R"({"data":"","length":0,"mime":"text/plain","offset":12,"size":12})"},
      {0, std::nullopt, R"({"data":"MDEyMzQ1Njc4OWFi","length":12,"mime":"text/plain","offset":0,"size":12})"},
      {3, 2, R"({"data":"MzQ=","length":2,"mime":"text/plain","offset":3,"size":12})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    auto range = fs_read_range(root, "doc.txt", c.offset, c.length);
    ASSERT_TRUE(range) << error_of(range);
    EXPECT_EQ(range.value().dump(), c.reply);
  }
}

TEST_P(FsOps, MkdirRenameDelete) {
  auto made = fs_mkdir(root, "box");
  ASSERT_TRUE(made) << error_of(made);
  EXPECT_EQ(made.value()["dir"], true);
  // An existing folder comes back as the system's error, while a taken rename target below has an
  // error of its own.
  EXPECT_EQ(error_of(fs_mkdir(root, "box")), "-32603 File exists (os error 17)");
  EXPECT_EQ(error_of(fs_mkdir(root, "a/b")), "-32006 a/b doesn't exist");

  write("one.txt", "1");
  write("two.txt", "2");
  EXPECT_EQ(error_of(fs_rename(root, "one.txt", "./two.txt")), "-32602 ./two.txt already exists");
  // A refused rename leaves both files as they were.
  EXPECT_EQ(*base::read_file(root + "/one.txt"), "1");
  EXPECT_EQ(*base::read_file(root + "/two.txt"), "2");
  auto moved = fs_rename(root, "one.txt", "box/uno.txt");
  ASSERT_TRUE(moved) << error_of(moved);
  EXPECT_EQ(moved.value()["path"], "box/uno.txt");
  EXPECT_FALSE(exists(root + "/one.txt"));

  // A folder goes with what is in it; a link inside to the outside is removed, not followed.
  fs::create_symlink(outside, root + "/box/out");
  EXPECT_EQ(error_of(fs_delete(root, "box")), "ok true");
  EXPECT_FALSE(exists(root + "/box"));
  EXPECT_EQ(*base::read_file(outside + "/secret"), "secret");
  EXPECT_EQ(error_of(fs_delete(root, "box")), "-32006 box doesn't exist");

  // A link to a file inside the root removes the file it points to.
  fs::create_symlink(root + "/two.txt", root + "/two-link");
  EXPECT_EQ(error_of(fs_delete(root, "two-link")), "ok true");
  EXPECT_FALSE(exists(root + "/two.txt"));
}

TEST_P(FsOps, SwappedLinkIsRefusedAtTheDescriptor) {
  // The check passes on a real folder; the operation then meets a link in its place.
  fs::create_directories(root + "/sub");
  write("sub/f.txt", "f");
  RootDir dir = std::move(RootDir::open(root)).value();
  auto resolved = dir.resolve("sub/f.txt", true);
  ASSERT_TRUE(resolved);
  // From here `resolved` is out of date: "sub" now leads outside. f.txt is created there as well,
  // so an open that followed the link would succeed and the test would notice.
  fs::rename(root + "/sub", root + "/sub-real");
  fs::create_symlink(outside, root + "/sub");
  ASSERT_TRUE(base::write_file_atomic(outside + "/f.txt", "outside"));
  auto fd = dir.open_beneath(resolved.value().rel, O_RDONLY, 0, resolved.value().normalized);
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error().message, "sub/f.txt is outside the allowed folder");
}

// googletest wants plain letters and digits in parameter names; these let a failure be read as the
// openat2 or the walk run.
std::string mode_name(const ::testing::TestParamInfo<bool>& param) {
  return param.param ? "openat2" : "walk";
}

INSTANTIATE_TEST_SUITE_P(Openat2AndWalk, FsOps, ::testing::Bool(), mode_name);

}  // namespace
}  // namespace wendro::daemon::services
