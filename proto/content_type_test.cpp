/*
 * Runs tables of paths and content types through the two lookups. The rows cover ordinary values
 * as well as the edges: odd dots and slashes, letter case, empty text and bytes outside ASCII.
 */
#include "proto/content_type.hpp"

#include <gtest/gtest.h>

namespace wendro::proto {
namespace {

TEST(ContentTypeForPath, ByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The later rows pin how the name is found. "dir.d/file" shows that a dot in a folder name is no
  // extension, "a/b.css/" that a trailing slash is ignored, and "b.css/.." that a parent step
  // leaves no name. In "page.html.txt" the last extension decides.
  const Case cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"a/b/page.HTM", "text/html; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"mod.mjs", "text/javascript; charset=utf-8"},
      {"data.json", "application/json"},
      {"notes.md", "text/markdown; charset=utf-8"},
      {"table.csv", "text/csv; charset=utf-8"},
      {"feed.xml", "text/plain; charset=utf-8"},
      {"main.ts", "text/plain; charset=utf-8"},
      {"Main.JAVA", "text/plain; charset=utf-8"},
      {"icon.svg", "image/svg+xml"},
      {"photo.JPG", "image/jpeg"},
      {"Photo.Jpeg", "image/jpeg"},
      {"favicon.ico", "image/x-icon"},
      {"voice.opus", "audio/ogg"},
      {"clip.MP4", "video/mp4"},
      {"font.woff2", "font/woff2"},
      {"code.wasm", "application/wasm"},
      {"paper.pdf", "application/pdf"},
      {"README", "application/octet-stream"},
      {".profile", "application/octet-stream"},
      {"dir/.bashrc", "application/octet-stream"},
      {"name.", "application/octet-stream"},
      {"data.bin", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
      {"page.html.txt", "text/plain; charset=utf-8"},
      {"..css", "text/css; charset=utf-8"},
      {"dir.d/file", "application/octet-stream"},
      {"a/b.css/", "text/css; charset=utf-8"},
      {"a/b.css//.", "text/css; charset=utf-8"},
      {"b.css/..", "application/octet-stream"},
      {"/", "application/octet-stream"},
      {".", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"x.\xC3\x89", "application/octet-stream"},  // an upper-case non-ASCII letter stays
      {"x.\xff", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    // Adds the path to a failure message, since the rows share one assertion.
    SCOPED_TRACE(c.path);
    // The function returns a string_view, so this compares characters, not pointers.
    EXPECT_EQ(content_type_for_path(c.path), c.type);
  }
}

TEST(MimeEssence, CutsParametersAndBlanks) {
  struct Case {
    const char* type;
    const char* essence;
  };
  // The row with U+00A0 and U+3000 requires trimming of Unicode white space, not just ASCII
  // blanks. ";x" has nothing before its semicolon and gives an empty essence.
  const Case cases[] = {
      {"text/html; charset=utf-8", "text/html"},
      {"  image/png  ", "image/png"},
      {"a;b;c", "a"},
      {"", ""},
      {"\u00a0text/css\u3000;x", "text/css"},
      {";x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(mime_essence(c.type), c.essence);
  }
}

}  // namespace
}  // namespace wendro::proto
