/*
 * Runs lint_app on small packages written into temporary folders and compares the messages it
 * returns. Most cases start from a manifest and page that lint without findings, then add one
 * file, so whatever is reported comes from that file. The two table tests cover the text scans,
 * and the others cover the manifest, the permissions, the cut at twelve entries and files that
 * must not be read.
 */
#include "daemon/jobs/app_linter.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "base/file_io.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::jobs {
namespace {

namespace fs = std::filesystem;

// The id has to equal the expected id passed to lint_app, or each case would gain a problem. It
// names no entry page and no permissions, so the page is looked for at src/index.html and nothing
// is new against an empty previous manifest.
const char* kManifest = "id = \"notes\"\nname = \"Notes\"\nversion = \"1.0\"\n";
// Loads the SDK, so the entry page adds no finding of its own.
const char* kPage = "<html><script src=\"wendro://sdk/wendro.js\"></script><body>x</body></html>";

// Creates the parent folders first, so a nested path such as "src/a.html" works in an empty
// folder. A failed ASSERT_TRUE here leaves this helper, not the test that called it.
void put(const std::string& dir, const std::string& rel, const std::string& text) {
  fs::create_directories(fs::path(dir + "/" + rel).parent_path());
  ASSERT_TRUE(base::write_file_atomic(dir + "/" + rel, text).ok());
}

TEST(AppLinterTest, Snippets) {
  struct Case {
    const char* name;
    std::string file;  // src/app.js unless it names its own path
    std::string text;
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
  };
  // The two link tag cases lie on either side of the 25-character window. In the first, <link
  // rel="x" href=" is 20 characters long, so the tag is seen and the address is a load. In the
  // second, the 25 characters before the address reach back just to the space before data-a, so
  // the tag is out of view and the href counts as a page link. In the last case the json extension
  // would be scanned; the .git prefix is what keeps the file out.
  const std::vector<Case> cases = {
      {"image from the network", "src/a.html", "<img src=\"https://x.example/p.png\">",
       {"src/a.html: loads https://x.example/p.png from the network (blocked; bundle it or draw it instead)"}, {}},
      {"anchor is a warning", "src/a.html", "<a href=\"https://x.example/\">x</a>", {},
       {"src/a.html: links to an external page (links can't open)"}},
      {"link tag href is a load", "src/a.html", "<link rel=\"x\" href=\"https://x.example/s.css\">",
       {"src/a.html: loads https://x.example/s.css from the network (blocked; bundle it or draw it instead)"}, {}},
      {"link tag far from href is a warning", "src/a.html",
       "<link rel=\"stylesheet\" data-a=\"aaaaaaaa\" href=\"https://x.example/s.css\">", {},
       {"src/a.html: links to an external page (links can't open)"}},
      {"sdk fetch is fine", "src/app.js", "wendro.net.fetch(\"https://x.example/\")", {}, {}},
      {"prose is fine", "src/app.js", "// see https://x.example/ for more", {}, {}},
      {"import from", "src/app.js", "import x from \"https://x.example/m.js\"",
       {"src/app.js: loads https://x.example/m.js from the network (blocked; bundle it or draw it instead)"}, {}},
      {"protocol relative src", "src/a.html", "<script src=\"//cdn.example/x.js\">",
       {"src/a.html: loads //cdn.example/x.js from the network (blocked; bundle it or draw it instead)"}, {}},
      {"protocol relative elsewhere", "src/app.js", "let a = \"//not a url\";", {}, {}},
      {"plain fetch", "src/app.js", "fetch('https://x.example/')",
       {"src/app.js: loads https://x.example/ from the network (blocked; bundle it or draw it instead)"}, {}},
      {"apis", "src/app.js",
       "new XMLHttpRequest(); window.open('a'); localStorage.a; localStorage.b; localStorage.c",
       {"src/app.js: uses XMLHttpRequest (no network: apps can't fetch from the internet)",
        "src/app.js: uses window.open (new windows are blocked; draw dialogs in the page)"},
       {"src/app.js: uses localStorage; use wendro.storage (migrate any old data once)"}},
      {"tests folder not scanned", "tests/x.js", "new WebSocket('x')", {}, {}},
      {"text file not scanned", "src/notes.txt", "new WebSocket('x')", {}, {}},
      {"gitignore not scanned", ".gitignore.json", "new WebSocket('x')", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder per case, so no file of an earlier snippet is scanned again.
    testing::TempDir dir;
    put(dir.path(), "manifest.toml", kManifest);
    put(dir.path(), "src/index.html", kPage);
    put(dir.path(), c.file, c.text);
    LintResult r = lint_app(dir.path(), "notes", proto::Manifest{});
    // Whole lists are compared, so an additional or repeated message fails the case as well as a
    // lacking one.
    EXPECT_EQ(r.problems, c.problems);
    EXPECT_EQ(r.warnings, c.warnings);
  }
}

// Every way of loading an address that the linter knows, written tight and with white space
// around its parts: each is a problem naming the address.
TEST(AppLinterTest, EveryLoadFormWithAndWithoutWhiteSpace) {
  struct Case {
    const char* name;
    std::string tight;
    std::string spaced;
  };
  const std::string address = "https://x.example/a.js";
  // The row without '=' covers the bare form of a prefix, where "src" stands directly before the
  // quoted address. The upper-case row passes because the text is lowercased before the scan.
  const std::vector<Case> cases = {
      {"src=", "<img src=\"" + address + "\">", "<img src = \"" + address + "\">"},
      {"src without =", "img.src\"" + address + "\"", "img.src \t\"" + address + "\""},
      {"srcset=", "<img srcset=\"" + address + "\">", "<img srcset =\n \"" + address + "\">"},
      {"url(", "a{background:url(" + address + ")}",
       "a { background: url( \"" + address + "\" ) }"},
      {"@import", "@import\"" + address + "\";", "@import  \"" + address + "\";"},
      {"fetch(", "fetch('" + address + "')", "fetch ( '" + address + "' )"},
      {"from", "import x from\"" + address + "\"", "import x from \"" + address + "\""},
      {"import(", "import('" + address + "')", "await import ( '" + address + "' )"},
      {"action=", "<form action=\"" + address + "\">", "<form action = \"" + address + "\">"},
      {"poster=", "<video poster=\"" + address + "\">", "<video poster= \"" + address + "\">"},
      {"data=", "<object data=\"" + address + "\">", "<object data =\"" + address + "\">"},
      {"<link", "<link\"" + address + "\">", "<link \"" + address + "\">"},
      {"<link href=", "<link href=\"" + address + "\">", "<link rel=x href = \"" + address + "\">"},
      {"new worker(", "new Worker(\"" + address + "\")", "new  Worker ( \"" + address + "\" )"},
      {"new worker( in upper case", "NEW WORKER('" + address + "')",
       "new\tWORKER(\n'" + address + "')"},
  };
  // One message serves all rows, since file and address are the same throughout. The address is
  // written in lower case because the linter prints it from lowercased text.
  const std::vector<std::string> want = {
      "src/a.html: loads https://x.example/a.js from the network (blocked; bundle it or draw it "
      "instead)"};
  for (const Case& c : cases) {
    for (const std::string& text : {c.tight, c.spaced}) {
      SCOPED_TRACE(std::string(c.name) + ": " + text);
      testing::TempDir dir;
      put(dir.path(), "manifest.toml", kManifest);
      put(dir.path(), "src/index.html", kPage);
      put(dir.path(), "src/a.html", text);
      LintResult r = lint_app(dir.path(), "notes", proto::Manifest{});
      EXPECT_EQ(r.problems, want);
      // The <link href= row also ends in href=, so this shows that a load isn't warned about as a
      // page link too.
      EXPECT_TRUE(r.warnings.empty());
    }
  }
}

TEST(AppLinterTest, ManifestEntryAndPermissions) {
  {
    SCOPED_TRACE("manifest that does not parse");
    testing::TempDir dir;
    put(dir.path(), "manifest.toml", "id = = x");
    LintResult r = lint_app(dir.path(), "notes", proto::Manifest{});
    // ASSERT rather than EXPECT, because the next line reads the first element. One problem also
    // shows that the linter stops at a manifest it can't load.
    ASSERT_EQ(r.problems.size(), 1u);
    // Only the start is compared; the rest is the manifest loader's own error text.
    EXPECT_TRUE(r.problems[0].starts_with("manifest.toml: ")) << r.problems[0];
    EXPECT_TRUE(r.warnings.empty());
  }
  {
    SCOPED_TRACE("id changed, page without sdk, new permissions");
    testing::TempDir dir;
    put(dir.path(), "manifest.toml",
        "id = \"other\"\nname = \"N\"\nversion = \"1\"\n[permissions]\nclipboard = true\n"
        "network = [\"a.example\", \"b.example\", \"c.example\"]\n");
    put(dir.path(), "src/index.html", "<body>no sdk</body>");
    proto::Manifest previous;
    // a.example was already granted, so of the three hosts only b.example and c.example are new.
    previous.permissions.network = {"a.example"};
    LintResult r = lint_app(dir.path(), "notes", previous);
    // The order is part of the check: the id is judged before the entry page, and below, the
    // clipboard before the hosts.
    EXPECT_EQ(r.problems, (std::vector<std::string>{
                              "manifest id changed to \"other\" (must stay \"notes\")",
                              "src/index.html doesn't load the SDK (wendro://sdk/wendro.js)"}));
    EXPECT_EQ(r.warnings, (std::vector<std::string>{"asks for a new permission: clipboard",
                                                    "asks for network access to b.example",
                                                    "asks for network access to c.example"}));
  }
  {
    SCOPED_TRACE("missing entry page; shell part needs no sdk");
    testing::TempDir dir;
    put(dir.path(), "manifest.toml", kManifest);
    // No page has been written to this folder yet, so the entry page can't be found.
    EXPECT_EQ(lint_app(dir.path(), "notes", {}).problems,
              std::vector<std::string>{"entry page src/index.html is missing"});
    // Reuses the folder with a shell part's id. The page has no SDK, which would be a problem for
    // another id.
    put(dir.path(), "manifest.toml", "id = \"shell-panel\"\nname = \"P\"\nversion = \"1\"\n");
    put(dir.path(), "src/index.html", "<body>panel</body>");
    EXPECT_TRUE(lint_app(dir.path(), "shell-panel", {}).problems.empty());
  }
  {
    SCOPED_TRACE("thirteen problems are cut to twelve");
    testing::TempDir dir;
    put(dir.path(), "manifest.toml", kManifest);
    put(dir.path(), "src/index.html", kPage);
    std::string many;
    // Thirteen addresses that differ in their number, one more than kMaxLintEntries allows.
    for (int i = 0; i < 13; ++i) many += "<img src=\"https://x.example/" + std::to_string(i) + "\">";
    put(dir.path(), "src/many.html", many);
    EXPECT_EQ(lint_app(dir.path(), "notes", {}).problems.size(), 12u);
  }
}

TEST(AppLinterTest, FifoAndOutsideLinkAreNotRead) {
  testing::TempDir dir;
  put(dir.path(), "manifest.toml", kManifest);
  put(dir.path(), "src/index.html", kPage);
  // Lies beside the temporary folder, outside the package. Its text would be reported as a problem
  // if the link to it were followed.
  put(dir.path(), "../lint-outside.js", "new WebSocket('x')");
  fs::create_symlink(fs::path(dir.path()).parent_path() / "lint-outside.js", dir / "src/out.js");
  // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody does
  // here. Its name ends in .js, so the extension filter doesn't keep it from being considered.
  ASSERT_EQ(::mkfifo((dir / "src/pipe.js").c_str(), 0600), 0);
  LintResult r = lint_app(dir.path(), "notes", {});  // must not hang on the FIFO
  // The temporary folder doesn't contain this file, so it is removed by hand.
  fs::remove(fs::path(dir.path()).parent_path() / "lint-outside.js");
  EXPECT_TRUE(r.problems.empty());
}

}  // namespace
}  // namespace wendro::daemon::jobs
