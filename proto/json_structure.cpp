#include "proto/json_structure.hpp"

#include <cstring>
#include <vector>

#include "proto/client_limits.hpp"

namespace wendro::proto::json_read {
namespace {

// A text longer than what fits inline gets a block of its own: the text, its end and the
// block's header, in steps of 16.
std::size_t text_cost(std::size_t length) {
  if (length <= kInlineText) return 0;
  return (length + 1 + 8 + 15) / 16 * 16;
}

// The closing quote of the string opened at `open`, or none: it is the first quote after an
// even run of backslashes. A run never holds a quote, so looking back over it costs each byte
// once in all.
std::optional<std::size_t> closing_quote(std::string_view text, std::size_t open) {
  const char* data = text.data();
  std::size_t from = open + 1;
  for (;;) {
    const void* found =
        from < text.size() ? std::memchr(data + from, '"', text.size() - from) : nullptr;
    if (!found) return std::nullopt;
    const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(found) - data);
    std::size_t run = quote;
    while (run > open + 1 && data[run - 1] == '\\') --run;
    if ((quote - run) % 2 == 0) return quote;
    from = quote + 1;
  }
}

}  // namespace

BuiltCost built_cost(std::string_view text, std::size_t limit) {
  BuiltCost out;
  // One entry per open container, true for an object; deeper than the reader goes is left to
  // the reader, which refuses it before building that far.
  std::vector<bool> open;
  bool expect_key = false;      // in an object, after "{" or ","
  bool expect_element = false;  // in an array, after "[" or ","
  auto add = [&](std::size_t bytes, std::size_t at) {
    out.bytes += bytes;
    if (out.bytes > limit && !out.passes_at) out.passes_at = at;
    return !out.passes_at;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (expect_element && c != ']') {
      if (!add(kArraySlotCost, i)) return out;
    }
    expect_element = false;
    switch (c) {
      case '{':
      case '[':
        if (!add(kContainerCost, i)) return out;
        if (open.size() >= static_cast<std::size_t>(limits::kMaxDepth)) return out;
        open.push_back(c == '{');
        expect_key = c == '{';
        expect_element = c == '[';
        break;
      case '}':
      case ']':
        if (!open.empty()) open.pop_back();
        expect_key = false;
        break;
      case ',':
        if (!open.empty()) {
          expect_key = open.back();
          expect_element = !open.back();
        }
        break;
      case ':':
        expect_key = false;
        break;
      case '"': {
        auto end = closing_quote(text, i);
        if (!end) return out;  // an unterminated string: the reader refuses it
        const std::size_t length = *end - i - 1;
        const std::size_t cost = expect_key ? kMemberCost + text_cost(length)
                                            : kStringCost + text_cost(length);
        expect_key = false;
        if (!add(cost, i)) return out;
        i = *end;
        break;
      }
      default:
        break;  // numbers and literals live in their slot
    }
  }
  return out;
}

}  // namespace wendro::proto::json_read
