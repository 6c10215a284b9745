#include "daemon/core/line_reader.hpp"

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
