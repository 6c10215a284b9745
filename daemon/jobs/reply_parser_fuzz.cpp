// The reply parser on arbitrary text cut into arbitrary pieces: any split at character
// boundaries must give the blocks and the end state of the text fed as one piece.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "daemon/jobs/reply_parser.hpp"
#include "proto/unicode.hpp"

using wendro::daemon::jobs::ReplyBlock;
using wendro::daemon::jobs::ReplyParser;

namespace {

struct Result {
  std::vector<ReplyBlock> blocks;
  std::string end;
  bool operator==(const Result&) const = default;
};

Result finish(ReplyParser& parser, std::vector<ReplyBlock> blocks) {
  auto done = parser.finish();
  return Result{std::move(blocks), done ? std::string() : done.error().message()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte seeds the cut lengths; the rest, made valid UTF-8, is the reply.
  std::string text = wendro::proto::utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  unsigned seed = data[0];

  ReplyParser whole;
  Result expected = finish(whole, whole.feed(text));

  ReplyParser pieces;
  std::vector<ReplyBlock> blocks;
  std::size_t pos = 0;
  while (pos < text.size()) {
    seed = seed * 1103515245u + 12345u;
    std::size_t len = 1 + (seed >> 16) % 16;
    std::size_t end = std::min(text.size(), pos + len);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    for (auto& b : pieces.feed(std::string_view(text).substr(pos, end - pos))) blocks.push_back(b);
    pos = end;
  }
  if (!(finish(pieces, std::move(blocks)) == expected)) std::abort();
  return 0;
}
