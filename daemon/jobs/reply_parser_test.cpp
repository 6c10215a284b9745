/*
 * Checks the parser through tables of replies and through splitting. A helper feeds a reply cut at
 * given positions and gathers the blocks together with the final error, so one comparison covers
 * both. The split test takes the result of a single piece as its reference, which makes it a test
 * of the buffering alone; the table of cases pins down what the right blocks are.
 */
#include "daemon/jobs/reply_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wendro::daemon::jobs {
namespace {

struct Outcome {
  std::vector<ReplyBlock> blocks;
  std::string error;  // empty: finished cleanly
  bool operator==(const Outcome&) const = default;
};

// The cuts must be ascending byte positions within the reply. The last piece runs from the last
// cut to the end, so an empty list feeds the whole reply at once.
Outcome parse_in_pieces(const std::string& reply, const std::vector<std::size_t>& cuts) {
  ReplyParser parser;
  Outcome out;
  std::size_t start = 0;
  for (std::size_t cut : cuts) {
    for (auto& b : parser.feed(reply.substr(start, cut - start))) out.blocks.push_back(b);
    start = cut;
  }
  for (auto& b : parser.feed(reply.substr(start))) out.blocks.push_back(b);
  // The error is read only after the last piece, since being inside a block is normal until then.
  if (auto done = parser.finish(); !done) out.error = done.error().message();
  return out;
}

Outcome parse_whole(const std::string& reply) { return parse_in_pieces(reply, {}); }

TEST(ReplyParserTest, Blocks) {
  struct Case {
    const char* name;
    std::string reply;
    std::vector<ReplyBlock> blocks;
    std::string error;
  };
  // Where both the blocks and the error are empty, the tag was ignored without complaint. In the
  // case with no closing quote the tag ends at the first `>`, which leaves `path="a` with no end
  // to its value, so no file block is opened.
  const std::vector<Case> cases = {
      {"plain file", "Hi <wendro-file path=\"a.txt\">\nhello\n</wendro-file> bye",
       {FileBlock{"a.txt", "hello\n"}}, ""},
      {"single quotes and spaces", "<wendro-file path = 'b.js'>x</wendro-file>",
       {FileBlock{"b.js", "x\n"}}, ""},
      {"attribute ending in path skipped", "<wendro-file xpath=\"no\" path=\"yes\">x</wendro-file>",
       {FileBlock{"yes", "x\n"}}, ""},
      {"pathless file discards content", "<wendro-file>content</wendro-file>", {}, ""},
      {"delete with and without slash",
       "<wendro-delete path=\"a\"/><wendro-delete path=\"b\">", {DeleteBlock{"a"}, DeleteBlock{"b"}}, ""},
      {"note trimmed", "<wendro-note>  did it \n</wendro-note>", {NoteBlock{"did it"}}, ""},
      {"other wendro tag ignored", "<wendro-current path=\"x\">old</wendro-current>", {}, ""},
      {"lone less-than in prose", "a < b and c <wendro", {}, ""},
      {"blocks do not nest",
       "<wendro-file path=\"a\"><wendro-note>x</wendro-note></wendro-file>",
       {FileBlock{"a", "<wendro-note>x</wendro-note>\n"}}, ""},
      {"fenced with language", "<wendro-file path=\"a\">\n```js\nlet a;\n```\n</wendro-file>",
       {FileBlock{"a", "let a;\n"}}, ""},
      {"fence on one line", "<wendro-file path=\"a\">```abc```</wendro-file>",
       {FileBlock{"a", ""}}, ""},
      {"leading line break and spaces", "<wendro-file path=\"a\">\n\n  word  \n\n</wendro-file>",
       {FileBlock{"a", "\n  word\n"}}, ""},
      {"whitespace only", "<wendro-file path=\"a\">  \n \t</wendro-file>", {FileBlock{"a", ""}}, ""},
      {"crlf first line", "<wendro-file path=\"a\">\r\nx\r\n</wendro-file>", {FileBlock{"a", "x\n"}}, ""},
      {"unicode space splits the tag name", "<wendro-file\u00a0path=\"u\">x</wendro-file>",
       {FileBlock{"u", "x\n"}}, ""},
      {"stopped in a note", "<wendro-note>half", {}, "the reply stopped in the middle of its note"},
      {"stopped in a file", "<wendro-file path=\"./src/a.js\">half", {},
       "the reply stopped in the middle of ./src/a.js"},
      {"no closing quote", "<wendro-file path=\"a>x</wendro-file>", {}, ""},
      {"empty path is a path", "<wendro-delete path=\"\"/>", {DeleteBlock{""}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome got = parse_whole(c.reply);
    EXPECT_EQ(got, (Outcome{c.blocks, c.error}));
  }
}

// Any split at character boundaries, 1-character pieces included, gives the result of one
// piece: the resumed searches must find tags that straddle pieces.
TEST(ReplyParserTest, EverySplitMatchesOnePiece) {
  // The first reply holds a near miss of the closing tag inside the content, a doubled `<` before
  // a tag and two-byte characters. The second ends in a partial opening tag, and the third has
  // closing tags with no block open.
  const std::vector<std::string> replies = {
      "chat <wendro-file path=\"src/a.js\">\nlet x = \"</wendro-fil\";\n</wendro-file>"
      "<wendro-delete path='old.js'/> <<wendro-note>\u00e9t\u00e9 done</wendro-note>",
      "<wendro-file path=\"a\">```\nx\n```</wendro-file><wendro-fi",
      "x</wendro-file></wendro-file><wendro-note>n</wendro-note",
  };
  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply);
    Outcome whole = parse_whole(reply);
    std::vector<std::size_t> boundaries;
    for (std::size_t i = 1; i < reply.size(); ++i) {
      if ((static_cast<unsigned char>(reply[i]) & 0xC0) != 0x80) boundaries.push_back(i);
    }
    EXPECT_EQ(parse_in_pieces(reply, boundaries), whole) << "one character per piece";
    // Single cuts leave long pieces on both sides, a different path from the run above, where the
    // buffer grows by one character at a time.
    for (std::size_t cut : boundaries) {
      EXPECT_EQ(parse_in_pieces(reply, {cut}), whole) << "cut at " << cut;
    }
  }
}

TEST(ReplyParserTest, OpenFileIsReported) {
  ReplyParser parser;
  EXPECT_EQ(parser.open_file(), nullptr);
  // The block is left unclosed on purpose, as the path is reported only while the parser is inside
  // a file block.
  parser.feed("<wendro-file path=\"src/x.js\">abc");
  ASSERT_NE(parser.open_file(), nullptr);
  EXPECT_EQ(*parser.open_file(), "src/x.js");
}

}  // namespace
}  // namespace wendro::daemon::jobs
