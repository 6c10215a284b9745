#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "proto/client_limits.hpp"

namespace wendro::proto::json_read {

/// What building the generic value of a JSON text would cost the heap, estimated from the text
/// alone, before any of it is built: each array element its slot (with the room an array keeps
/// for growing), each object member its tree node, each array and object its own block, each
/// string its block and, when it is too long to be kept inline, its text. So `[{},{}]` costs
/// about 100 bytes per `{}` and a long string about its own length. Only quotes and backslashes
/// are looked at inside strings, and nothing is checked: a text that is not JSON is left for
/// the reader to refuse (what this says of it bounds what the reader builds before it stops).
struct BuiltCost {
  std::size_t bytes = 0;
  /// Where the cost passed the limit asked for; the scan stopped there.
  std::optional<std::size_t> passes_at;
};
BuiltCost built_cost(std::string_view text, std::size_t limit);

/// The estimate's parts, in bytes (glibc blocks of 64-bit builds).
inline constexpr std::size_t kArraySlotCost = 32;    ///< 16, and the room kept for growing
inline constexpr std::size_t kMemberCost = 96;       ///< a tree node with its key and value
inline constexpr std::size_t kContainerCost = 64;    ///< the block of an array or object
inline constexpr std::size_t kStringCost = 48;       ///< the block of a string value
inline constexpr std::size_t kInlineText = 15;       ///< a text this short lives in its string

// The request cost cap is the cost of the costliest stored value, arrays nested in arrays.
static_assert(limits::kCostPerNestedArray == kArraySlotCost + kContainerCost);

}  // namespace wendro::proto::json_read
