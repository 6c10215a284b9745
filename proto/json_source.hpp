#pragma once

// A pull reader of JSON, the same interface over a JSON text and over a value already parsed.
// The record readers (record_reader.hpp) are written once against it; the two sources differ
// only where the wire differs: a text has positions, repeated keys and a nesting limit, a value
// has none of these.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/result.hpp"
#include "proto/client_limits.hpp"

namespace wendro::proto::json_read {

using limits::kMaxDepth;

/// The head of one JSON value: a whole scalar, or the opening of an array or object.
struct Head {
  enum class Kind { kNull, kBool, kUnsigned, kSigned, kFloat, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;  ///< kUnsigned: every integer from 0 up
  std::int64_t signed_value = 0;     ///< kSigned: negative integers only
  double float_value = 0;            ///< kFloat: a fraction, an exponent, or out of 64 bits
  std::string string;                ///< kString
};

/// How a fault names the value met: "null", "boolean `true`", "integer `5`",
/// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Head& head);

/// The text as program source quotes it: between double quotes, with quotes, backslashes and
/// control characters escaped ("\"", "\\", "\n", "\u{1b}").
std::string quoted(std::string_view text);
/// The same for a std::string, which otherwise makes an unqualified call find std::quoted too.
inline std::string quoted(const std::string& text) { return quoted(std::string_view(text)); }

class Source {
 public:
  virtual ~Source() = default;

  /// The head of the next value: the top-level one first, then the value after `next_key` or
  /// `next_element`. An array or object is entered; its contents follow through
  /// `next_element` / `next_key` until they report the end.
  virtual base::Result<Head> next() = 0;
  /// Inside an entered object: the next member's key, or none once the object has ended.
  virtual base::Result<std::optional<std::string>> next_key() = 0;
  /// Inside an entered array: true when another element follows, false once it has ended.
  virtual base::Result<bool> next_element() = 0;

  /// Skips the contents of a value whose head was just read (nothing to do for a scalar).
  virtual base::Status skip(const Head& head);
  /// The whole value whose head was just read, as a generic value (a repeated key keeps its
  /// last value).
  virtual base::Result<nlohmann::json> take(Head head);

  /// A fault noticed here: the text, and for a text source " at line L column C".
  virtual base::Error fault(std::string text) const = 0;
  /// The fault for an array that has elements left over after a record or tuple was read
  /// from it (called once `next_element` said another one follows).
  virtual base::Error extra_elements() const = 0;
  /// A text may repeat a key; a record refuses a repeated field there. A value cannot.
  virtual bool sees_duplicates() const = 0;
};

/// Reads one JSON text. Call `finish` after the top-level value to refuse what follows it.
class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}

  base::Result<Head> next() override;
  base::Result<std::optional<std::string>> next_key() override;
  base::Result<bool> next_element() override;
  base::Error fault(std::string text) const override;
  base::Error extra_elements() const override;
  bool sees_duplicates() const override { return true; }

  /// Only white space may follow the value: "trailing characters" otherwise.
  base::Status finish();

 private:
  void skip_white_space();
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  base::Result<Head> enter(Head::Kind kind);
  void leave();
  base::Result<std::string> read_string();
  base::Result<Head> read_number();
  base::Result<Head> read_literal();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  bool colon_pending_ = false;
  /// One entry per open array or object: true while none of its members has been read.
  std::vector<bool> first_;
};

/// Walks a value already parsed. Object members come in ascending key order, as the value
/// keeps them. Faults carry no position.
class ValueSource final : public Source {
 public:
  explicit ValueSource(const nlohmann::json& value) : pending_(&value) {}

  base::Result<Head> next() override;
  base::Result<std::optional<std::string>> next_key() override;
  base::Result<bool> next_element() override;
  base::Status skip(const Head& head) override;
  base::Result<nlohmann::json> take(Head head) override;
  base::Error fault(std::string text) const override { return base::Error(std::move(text)); }
  base::Error extra_elements() const override;
  bool sees_duplicates() const override { return false; }

 private:
  struct Frame {
    const nlohmann::json* node;
    nlohmann::json::const_iterator it;
  };
  const nlohmann::json* pending_;
  const nlohmann::json* last_ = nullptr;
  std::vector<Frame> frames_;
};

}  // namespace wendro::proto::json_read
