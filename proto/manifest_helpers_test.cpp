/*
 * Checks the manifest helpers mostly through tables of inputs and expected results, each case run
 * under a trace that identifies it on failure. The tables hold near misses next to the matching
 * cases, so that a loosened comparison shows up. The listing record is tested in one longer
 * sequence that changes the same object step by step, so the order of those steps matters.
 */
#include "proto/manifest_helpers.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "proto/jsonrpc.hpp"

namespace wendro::proto {
namespace {

// The id, name and version are fixed because matching doesn't use them; the AppInfo test does
// compare them. The default intent lets most cases state only their file patterns.
Manifest opener(std::vector<std::string> file_types, std::vector<std::string> intents = {"open"}) {
  Manifest manifest;
  manifest.id = "viewer";
  manifest.name = "Viewer";
  manifest.version = "1";
  manifest.file_types = std::move(file_types);
  manifest.intents = std::move(intents);
  return manifest;
}

TEST(ManifestOpens, Patterns) {
  struct Case {
    const char* name;
    Manifest manifest;
    const char* mime;
    std::optional<std::string_view> extension;
    bool opens;
  };
  // Case is ignored for extensions alone: "MD" matches ".md", while "Text/plain" and
  // "application/PDF" miss their patterns. The first two cases have a fitting pattern, so only the
  // intent can refuse them.
  const Case cases[] = {
      {"no open intent", opener({".md", "text/*"}, {"edit"}), "text/markdown", "md", false},
      {"Open is not open", opener({".md"}, {"Open"}), "text/markdown", "md", false},
      {"no patterns", opener({}), "text/plain", "txt", false},
      {"extension any case", opener({".md"}), "text/markdown", "MD", true},
      {"pattern any case", opener({".PNG"}), "image/png", "png", true},
      {"extension pattern, no extension", opener({".md"}), "text/markdown", std::nullopt, false},
      {"extension pattern, other extension", opener({".md"}), "text/markdown", "mdx", false},
      {"top-level type", opener({"text/*"}), "text/plain", "txt", true},
      {"top-level type, bare mime", opener({"text/*"}), "text", std::nullopt, true},
      {"top-level type is not a prefix", opener({"text/*"}), "texts/plain", "txt", false},
      {"top-level type keeps case", opener({"text/*"}), "Text/plain", "txt", false},
      {"exact mime", opener({"application/pdf"}), "application/pdf", "pdf", true},
      {"exact mime keeps case", opener({"application/pdf"}), "application/PDF", "pdf", false},
      {"exact mime is not a prefix", opener({"application/pdf"}), "application/pdfx", "pdf", false},
      {"a later pattern matches", opener({".txt", "image/*"}), "image/gif", "gif", true},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure message, since all cases share the same assertion line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(manifest_opens(c.manifest, c.mime, c.extension), c.opens);
  }
}

TEST(BumpVersion, Table) {
  struct Case {
    const char* version;
    const char* next;
  };
  // Only the piece after the last dot counts, and it must be digits after at most one plus sign.
  // "ver1.9" therefore counts up to "ver1.10", while "1.-5" and "1.2.x" get a new piece appended.
  const Case cases[] = {
      {"1", "1.1"},
      {"1.2", "1.3"},
      {"1.9", "1.10"},
      {"1.2.x", "1.2.x.1"},
      {"ver1.9", "ver1.10"},
      {"1.09", "1.10"},
      {"1.+5", "1.6"},
      {"1.+", "1.+.1"},
      {"1.-", "1.-.1"},
      {"1.-5", "1.-5.1"},
      {"1.++5", "1.++5.1"},
      {"1.2-beta", "1.2-beta.1"},
      {"1.2.", "1.2..1"},
      {"", ".1"},
      {"2.18446744073709551614", "2.18446744073709551615"},
      // The one successor beyond 64 bits is carried as decimal text.
      {"2.18446744073709551615", "2.18446744073709551616"},
      {"2.18446744073709551616", "2.18446744073709551616.1"},
      {"2.123456789012345678901", "2.123456789012345678901.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(bump_version(c.version), c.next);
  }
}

TEST(WindowAppId, PrefixesTheId) { EXPECT_EQ(window_app_id("notes"), "wendro.notes"); }

TEST(AppSlug, Table) {
  struct Case {
    std::string text;
    std::string slug;
  };
  // Accented letters are dropped, not replaced by a base letter. In "Café au lait" the accented
  // letter and the blank after it form one run and give one dash; in "Über Cool!" the run at the
  // front gives none.
  const Case cases[] = {
      {"Notes", "notes"},
      {"  My Notes.SH  ", "my-notes"},
      {"notes.txt", "notes-txt"},
      {"a.exe.exe", "a-exe"},
      {".exe", "exe"},
      {"tool.AppImage", "tool"},
      {"launch.desktop", "launch"},
      {"Über Cool!", "ber-cool"},
      {"!!!", "app"},
      {"", "app"},
      {"\u3000 \t", "app"},
      {"--a--b--", "a-b"},
      {"Café au lait", "caf-au-lait"},
      {"ÀÉ", "app"},
      {std::string(50, 'a'), std::string(40, 'a')},
      // The 40th character is a blank: the cut leaves a "-" that goes too.
      {std::string(39, 'a') + " b", std::string(39, 'a')},
      {"\u212A", "k"},  // KELVIN SIGN lower-cases to an ASCII k
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string slug = app_slug(c.text);
    EXPECT_EQ(slug, c.slug);
    // Whatever the text, the slug has to pass the same id rule that manifests are checked with.
    EXPECT_TRUE(is_valid_app_id(slug));
    // The id rule itself allows a dash at the end, so this is tested separately.
    EXPECT_NE(slug.back(), '-');
  }
}

TEST(AppInfo, FromManifestAndJson) {
  Manifest manifest = opener({});
  manifest.description = "Shows files";
  AppInfo info = app_info_from_manifest(manifest, "/apps/viewer", true);
  // The icon was never set, so it must arrive as an absent value and not as empty text.
  EXPECT_EQ(info, (AppInfo{"viewer", "Viewer", "1", std::nullopt, "Shows files", "/apps/viewer",
                           true, false}));

  auto value = to_value(info);
  ASSERT_TRUE(value);
  // The keys come out in alphabetical order because nlohmann::json keeps its objects sorted, not
  // in the order to_value writes them.
  EXPECT_EQ(compact_json(*value),
            R"({"builtin":true,"description":"Shows files","id":"viewer","modified":false,)"
            R"("name":"Viewer","path":"/apps/viewer","version":"1"})");

  // Swaps the two optional fields, so each is seen both present and left out. The flag is set by
  // hand because app_info_from_manifest leaves it false.
  info.description.reset();
  info.icon = "👀";
  info.modified = true;
  value = to_value(info);
  ASSERT_TRUE(value);
  EXPECT_EQ(compact_json(*value),
            R"({"builtin":true,"icon":"👀","id":"viewer","modified":true,)"
            R"("name":"Viewer","path":"/apps/viewer","version":"1"})");

  info.icon.reset();
  value = to_value(info);
  ASSERT_TRUE(value);
  EXPECT_EQ(compact_json(*value),
            R"({"builtin":true,"id":"viewer","modified":true,"name":"Viewer",)"
            R"("path":"/apps/viewer","version":"1"})");

  // The byte E9 opens a three-byte UTF-8 sequence that never follows, so the path can't become
  // JSON text and the whole conversion fails.
  info.path = "/apps/caf\xe9";
  value = to_value(info);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().to_string(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace wendro::proto
