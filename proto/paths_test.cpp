/*
 * Checks the path functions against tables of environment settings and the exact strings expected.
 * The environment belongs to the whole process, so the table loops reset what they set before each
 * row, and the fixture undoes the rest after the test. Expected paths are compared as text, so
 * slashes and dot parts matter.
 */
#include "proto/paths.hpp"

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/test_env.hpp"

namespace wendro::proto {
namespace {

// Every variable the paths read, cleared for each test and put back after it, so the results
// depend only on what a case sets.
class PathsTest : public ::testing::Test {
 protected:
  // A variable that a test sets must be listed here, or its value would leak into later tests.
  // WENDRO_TEST_RESOURCE is the name the resource test hands to resource_dir.
  static constexpr const char* kVariables[] = {
      "XDG_RUNTIME_DIR", "TMPDIR", "WENDRO_SOCKET", "XDG_DATA_HOME", "HOME",
      "WENDRO_APPS_PATH", "WENDRO_TEST_RESOURCE"};

  void SetUp() override {
    for (const char* name : kVariables) {
      // A variable set to nothing is saved as an empty string, while an unset one gets no entry;
      // TearDown relies on that difference. The value is copied because getenv's pointer may not
      // outlive a change to the environment.
      if (const char* value = std::getenv(name)) saved_[name] = value;
    }
    // Clearing has to follow the saving loop, or there would be nothing left to put back.
    clear();
  }
  static void clear() {
    for (const char* name : kVariables) ::unsetenv(name);
  }
  void TearDown() override {
    for (const char* name : kVariables) {
      auto it = saved_.find(name);
      if (it == saved_.end()) {
        ::unsetenv(name);
      } else {
        ::setenv(name, it->second.c_str(), 1);
      }
    }
  }

  using Env = std::map<std::string, std::string>;
  // Adds to what is already set, so a case that needs a fresh start calls clear() first. An empty
  // value leaves the variable set but empty, not unset.
  static void apply(const Env& env) {
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
};

TEST_F(PathsTest, JoinPath) {
  EXPECT_EQ(join_path("a", "b"), "a/b");
  EXPECT_EQ(join_path("a/", "b"), "a/b");
  EXPECT_EQ(join_path("", "b"), "b");
  EXPECT_EQ(join_path("a", "/b"), "/b");
  // Doubled slashes and dot parts inside the pieces pass through, since the join never resolves a
  // path.
  EXPECT_EQ(join_path("a//", "b//c"), "a//b//c");
  EXPECT_EQ(join_path("a/..", "./b"), "a/.././b");
}

TEST_F(PathsTest, RuntimeAndSocket) {
  struct Case {
    const char* name;
    Env env;
    std::string runtime;
    std::string socket;
  };
  // Both results are checked in every row because WENDRO_SOCKET moves the socket alone: with
  // "/x/s.sock" the runtime folder still follows XDG_RUNTIME_DIR.
  const Case cases[] = {
      {"nothing set", {}, "/tmp/wendro", "/tmp/wendro/wendrod.sock"},
      {"runtime folder", {{"XDG_RUNTIME_DIR", "/run/user/1000"}}, "/run/user/1000/wendro",
       "/run/user/1000/wendro/wendrod.sock"},
      {"runtime folder with a slash", {{"XDG_RUNTIME_DIR", "/run/user/1000/"}},
       "/run/user/1000/wendro", "/run/user/1000/wendro/wendrod.sock"},
      {"empty runtime folder", {{"XDG_RUNTIME_DIR", ""}}, "/tmp/wendro", "/tmp/wendro/wendrod.sock"},
      {"empty runtime folder, TMPDIR", {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", "/var/tmp"}},
       "/var/tmp/wendro", "/var/tmp/wendro/wendrod.sock"},
      {"runtime folder wins over TMPDIR", {{"XDG_RUNTIME_DIR", "/run/u"}, {"TMPDIR", "/var/tmp"}},
       "/run/u/wendro", "/run/u/wendro/wendrod.sock"},
      // An empty TMPDIR would give the relative folder "wendro": it counts as unset.
      {"empty TMPDIR", {{"TMPDIR", ""}}, "/tmp/wendro", "/tmp/wendro/wendrod.sock"},
      {"socket variable", {{"WENDRO_SOCKET", "/x/s.sock"}, {"XDG_RUNTIME_DIR", "/run/u"}},
       "/run/u/wendro", "/x/s.sock"},
      {"empty socket variable", {{"WENDRO_SOCKET", ""}, {"XDG_RUNTIME_DIR", "/run/u"}},
       "/run/u/wendro", "/run/u/wendro/wendrod.sock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    apply(c.env);
    EXPECT_EQ(runtime_dir(), c.runtime);
    EXPECT_EQ(socket_path(), c.socket);
  }
}

TEST_F(PathsTest, BaseRuntimeDirIsTheFolderAbove) {
  apply({{"XDG_RUNTIME_DIR", "/run/user/7/"}});
  // The trailing slash comes back as given; it is the later join with "wendro" that avoids
  // doubling it.
  EXPECT_EQ(base_runtime_dir(), "/run/user/7/");
  ::unsetenv("XDG_RUNTIME_DIR");
  // XDG_RUNTIME_DIR had to be unset before this, because it would win over TMPDIR.
  apply({{"TMPDIR", "/scratch"}});
  EXPECT_EQ(base_runtime_dir(), "/scratch");
}

TEST_F(PathsTest, DataFolders) {
  struct Case {
    const char* name;
    Env env;
    std::string data;
  };
  // XDG_DATA_HOME stands in for the whole "{HOME}/.local/share" part, so its rows lack that piece,
  // and a relative value stays relative.
  const Case cases[] = {
      {"data home", {{"XDG_DATA_HOME", "/d"}, {"HOME", "/home/u"}}, "/d/wendro"},
      {"relative data home", {{"XDG_DATA_HOME", "data"}}, "data/wendro"},
      {"home", {{"HOME", "/home/u"}}, "/home/u/.local/share/wendro"},
      {"empty data home", {{"XDG_DATA_HOME", ""}, {"HOME", "/home/u/"}},
       "/home/u/.local/share/wendro"},
      {"empty home", {{"HOME", ""}}, "/.local/share/wendro"},
      {"nothing set", {}, "/.local/share/wendro"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    apply(c.env);
    EXPECT_EQ(data_dir(), c.data);
    EXPECT_EQ(user_apps_dir(), c.data + "/apps");
  }
}

TEST_F(PathsTest, AppsSearchPath) {
  using List = std::vector<std::string>;
  // Holds for the HOME that the loop sets in every row; the user's folder comes before the
  // installed one.
  const List kDefault = {"/home/u/.local/share/wendro/apps", "/usr/share/wendro/apps"};
  struct Case {
    const char* name;
    // nullopt leaves the variable unset, while "" sets it empty.
    std::optional<std::string> value;
    List folders;
  };
  // One bad byte rejects the whole value, even the good piece "/a". Trimming only decides whether
  // the value is blank: the pieces are cut from the untrimmed text, so " a : b " keeps its blanks.
  const Case cases[] = {
      {"unset", std::nullopt, kDefault},
      {"empty", "", kDefault},
      {"blanks only", " \t ", kDefault},
      {"Unicode blanks only", "\u3000", kDefault},
      {"not UTF-8", "/a:\xff", kDefault},
      {"one folder", "/apps", {"/apps"}},
      {"empty pieces dropped", "a::b", {"a", "b"}},
      {"blanks kept", " a : b ", {" a ", " b "}},
      {"lone colon", ":", {}},
      {"trailing colon", "/x:", {"/x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    apply({{"HOME", "/home/u"}});
    if (c.value) apply({{"WENDRO_APPS_PATH", *c.value}});
    EXPECT_EQ(apps_search_path(), c.folders);
    // The user's folder must stay the same whatever WENDRO_APPS_PATH holds.
    EXPECT_EQ(user_apps_dir(), "/home/u/.local/share/wendro/apps");
  }
}

TEST_F(PathsTest, ResourceDir) {
  testing::TempDir tree;
  const std::string file = tree / "file";
  // A plain file shows that existing isn't enough for a build-tree path. Were touch to fail, that
  // row would still pass, as a missing path gives the same result, hence the ASSERT.
  ASSERT_EQ(std::system(("touch '" + file + "'").c_str()), 0);
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    std::optional<std::string> build_tree;
    std::string result;
  };
  // The row with ".." names an existing folder by a roundabout path and expects it back as
  // written, not resolved.
  const Case cases[] = {
      {"variable set, missing folder", "/no/such/folder", tree.path(), "/no/such/folder"},
      {"build tree folder", std::nullopt, tree.path(), tree.path()},
      {"empty variable, build tree", "", tree.path(), tree.path()},
      {"build tree with ..", std::nullopt, tree.path() + "/../" + tree.path().substr(tree.path().rfind('/') + 1),
       tree.path() + "/../" + tree.path().substr(tree.path().rfind('/') + 1)},
      {"build tree missing", std::nullopt, tree / "missing", "/usr/share/wendro/sdk"},
      {"build tree a file", std::nullopt, file, "/usr/share/wendro/sdk"},
      {"no build tree", "", std::nullopt, "/usr/share/wendro/sdk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unsetenv("WENDRO_TEST_RESOURCE");
    if (c.variable) apply({{"WENDRO_TEST_RESOURCE", *c.variable}});
    EXPECT_EQ(resource_dir("WENDRO_TEST_RESOURCE", c.build_tree, "sdk"), c.result);
  }
}

// This test and paths.cpp must be built with the same WENDRO_SOURCE_ROOT setting, or the branch
// chosen here won't match the function's.
TEST_F(PathsTest, SourceTreeDirFollowsTheBuild) {
#ifdef WENDRO_SOURCE_ROOT
  EXPECT_EQ(source_tree_dir("prompts"), std::string(WENDRO_SOURCE_ROOT) + "/prompts");
#else
  EXPECT_FALSE(source_tree_dir("prompts"));
#endif
}

}  // namespace
}  // namespace wendro::proto
