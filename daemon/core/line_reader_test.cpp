#include "daemon/core/line_reader.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wendro::daemon::core {
namespace {

std::vector<std::string> split(const std::vector<std::string>& chunks, bool* all_valid = nullptr) {
  LineReader reader;
  std::vector<std::string> out;
  bool valid = true;
  for (const auto& chunk : chunks) {
    reader.feed(chunk);
    while (auto line = reader.next()) {
      valid = valid && line->valid_utf8;
      out.push_back(line->text);
    }
  }
  if (auto last = reader.finish()) {
    valid = valid && last->valid_utf8;
    out.push_back(last->text);
  }
  if (all_valid) *all_valid = valid;
  return out;
}

TEST(LineReaderTest, SplitsAcrossReads) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  std::vector<Case> cases = {
      {"one line", {"abc\n"}, {"abc"}},
      {"crlf", {"a\r\nb\r\n"}, {"a", "b"}},
      {"lone cr kept inside", {"a\rb\n"}, {"a\rb"}},
      {"split mid line", {"ab", "c\nd", "e\n"}, {"abc", "de"}},
      {"cr and lf in two reads", {"a\r", "\n"}, {"a"}},
      {"last line without end", {"a\nb"}, {"a", "b"}},
      {"empty lines", {"\n\n"}, {"", ""}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split(c.chunks), c.lines);
  }
}

TEST(LineReaderTest, LongLinesAndBadBytes) {
  std::string big(5'000'000, 'x');
  std::vector<std::string> chunks;
  for (size_t i = 0; i < big.size(); i += 8192) chunks.push_back(big.substr(i, 8192));
  chunks.push_back("\nnext\n");
  auto lines = split(chunks);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), big.size());
  EXPECT_EQ(lines[1], "next");

  bool valid = true;
  split({"ok\n", "bad \xff\n"}, &valid);
  EXPECT_FALSE(valid);
  split({"caf\xc3", "\xa9\n"}, &valid);  // a character split across two reads
  EXPECT_TRUE(valid);
}

}  // namespace
}  // namespace wendro::daemon::core

namespace wendro::daemon::core {
namespace {

TEST(LineReaderTest, BadBytesAnywhereInALongAsciiRun) {
  // ASCII is checked eight bytes at a time: a bad byte must be seen at any offset of a word.
  for (size_t at = 0; at < 24; ++at) {
    SCOPED_TRACE(at);
    std::string line(24, 'a');
    line[at] = '\xff';
    LineReader reader;
    reader.feed(line + "\n");
    auto got = reader.next();
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->valid_utf8);
    line[at] = 'b';
    reader.feed(line + "\n");
    EXPECT_TRUE(reader.next()->valid_utf8);
  }
}

TEST(LineReaderTest, ALineOverTheLimitIsDroppedAndEndsTheInput) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;  // what comes out before the reader gives up
    bool overflowed;
  };
  const std::string ten(10, 'x'), eleven(11, 'x');
  std::vector<Case> cases = {
      {"at the limit", {ten + "\n"}, {ten}, false},
      {"at the limit with a carriage return", {ten + "\r\n"}, {}, true},
      {"over it, ended", {eleven + "\n"}, {}, true},
      {"over it, never ended", {"xxxxxx", "xxxxxx"}, {}, true},
      {"last line over it at the end of input", {eleven}, {}, true},
      {"earlier lines still come out", {"a\nb\n" + eleven}, {"a", "b"}, true},
      {"nothing after it is read", {eleven + "\nc\n", "d\n"}, {}, true},
      {"many short lines", {"a\nb\nc\n", "d\ne\n"}, {"a", "b", "c", "d", "e"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineReader reader(10);
    std::vector<std::string> out;
    for (const auto& chunk : c.chunks) {
      reader.feed(chunk);
      while (auto line = reader.next()) out.push_back(line->text);
      reader.compact();
    }
    if (auto last = reader.finish()) out.push_back(last->text);
    EXPECT_EQ(out, c.lines);
    EXPECT_EQ(reader.overflowed(), c.overflowed);
  }
}

TEST(LineReaderTest, CompactKeepsAnUnfinishedLine) {
  LineReader reader;
  reader.feed(std::string(1 << 20, 'x') + "\nhalf");
  ASSERT_EQ(reader.next()->text.size(), 1u << 20);
  reader.compact();  // gives the long line's buffer back
  reader.feed(" and the rest\n");
  EXPECT_EQ(reader.next()->text, "half and the rest");
}

}  // namespace
}  // namespace wendro::daemon::core
