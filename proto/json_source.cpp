/*
 * Pulls JSON apart one head at a time, from a text or from a parsed value, so that a reader can
 * choose at each step to descend, skip or copy. Entering an array or object pushes onto a stack,
 * and the step that reports its end pops it again, so a container must be read to its end or
 * skipped before its parent goes on. After a key or a further element is reported, next() must be
 * called to read the value. The text reader checks the grammar as it advances, while the value
 * reader only moves pointers through a tree the caller owns.
 */
#include "proto/json_source.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "proto/jsonrpc.hpp"

namespace wendro::proto::json_read {

namespace {

// Writes no check of its own: the caller must pass a code point up to 0x10FFFF that is not a
// surrogate. For example 0xE9 takes the second branch and gives 0xC0 | 3 and 0x80 | 0x29, the
// bytes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Length of the valid UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8_sequence_length(std::string_view text) {
  // The text must not be empty, since byte 0 is read before any length check. The cast keeps bytes
  // from 0x80 up from turning negative where char is signed.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  char32_t min;
  char32_t c;
  if (lead < 0x80) return 1;
  // C0 and C1 could only start overlong forms of ASCII, so the two-byte range begins at C2. Leads
  // above F4 would pass 0x10FFFF and end in the last branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, c = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  // The lead byte alone does not rule out every bad sequence. E0 80 80 decodes to 0, below the
  // minimum 0x800 for three bytes, and ED A0 80 decodes to the surrogate 0xD800; both give 0.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

// True when none of the eight bytes ends a run of plain string characters: no quote, no
// backslash, no control character and nothing outside ASCII.
bool plain_word(const char* at) {
  // Copying through memcpy allows any alignment, and the byte order does not matter because the
  // answer covers the whole word. Eight bytes must be readable at this address.
  std::uint64_t word;
  std::memcpy(&word, at, 8);
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  // Subtracting one from a zero byte borrows and sets its high bit, while ~v drops bytes whose
  // high bit was set already. A borrow can also mark the byte above, but only after a real hit, so
  // the test for the whole word stays exact.
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHigh;
  // XOR with a repeated character turns each matching byte into zero, which reduces the search for
  // a quote or backslash to has_zero.
  return ((word & kHigh) | below_space | has_zero(word ^ (kOnes * '"')) |
          has_zero(word ^ (kOnes * '\\'))) == 0;
}

}  // namespace

// Walks the text by whole UTF-8 sequences, so valid characters outside ASCII are copied unchanged
// and only a broken byte is shown in hex.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char buffer[16];
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\0': out += "\\0"; ++i; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
      out += buffer;
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text.substr(i));
    // Only one byte is consumed here, so a valid character right after a broken byte is still
    // recognised on the next round.
    if (length == 0) {
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
      ++i;
      continue;
    }
    // C1 control characters are the two-byte sequences C2 80 to C2 9F.
    if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned char>(text[i + 1]));
      out += buffer;
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  out += '"';
  return out;
}

// Scalars are named with their value, arrays and objects by type alone, because a head does not
// hold their contents.
std::string describe(const Head& head) {
  switch (head.kind) {
    case Head::Kind::kNull: return "null";
    case Head::Kind::kBool: return head.boolean ? "boolean `true`" : "boolean `false`";
    case Head::Kind::kUnsigned: return "integer `" + std::to_string(head.unsigned_value) + "`";
    case Head::Kind::kSigned: return "integer `" + std::to_string(head.signed_value) + "`";
    case Head::Kind::kFloat:
      return "floating point `" + compact_json(nlohmann::json(head.float_value)) + "`";
    case Head::Kind::kString: return "string " + json_read::quoted(head.string);
    case Head::Kind::kArray: return "sequence";
    case Head::Kind::kObject: return "map";
  }
  return "value";
}

// Reads and drops everything up to the matching end, so skipped text is still checked for syntax
// and the position lands just behind the value. The recursion goes as deep as the nesting, which
// enter() limits for a text.
base::Status Source::skip(const Head& head) {
  if (head.kind == Head::Kind::kArray) {
    for (;;) {
      WENDRO_TRY_ASSIGN(bool more, next_element());
      if (!more) return {};
      WENDRO_TRY_ASSIGN(Head element, next());
      WENDRO_TRY(skip(element));
    }
  }
  if (head.kind == Head::Kind::kObject) {
    for (;;) {
      WENDRO_TRY_ASSIGN(std::optional<std::string> key, next_key());
      if (!key) return {};
      WENDRO_TRY_ASSIGN(Head member, next());
      WENDRO_TRY(skip(member));
    }
  }
  return {};
}

// Builds the value recursively from the same calls a record reader makes. The head is taken by
// value so that a long string can be moved into the result instead of copied.
base::Result<nlohmann::json> Source::take(Head head) {
  switch (head.kind) {
    case Head::Kind::kNull: return nlohmann::json(nullptr);
    case Head::Kind::kBool: return nlohmann::json(head.boolean);
    case Head::Kind::kUnsigned: return nlohmann::json(head.unsigned_value);
    case Head::Kind::kSigned: return nlohmann::json(head.signed_value);
    case Head::Kind::kFloat: return nlohmann::json(head.float_value);
    case Head::Kind::kString: return nlohmann::json(std::move(head.string));
    case Head::Kind::kArray: {
      nlohmann::json array = nlohmann::json::array();
      for (;;) {
        WENDRO_TRY_ASSIGN(bool more, next_element());
        if (!more) return array;
        WENDRO_TRY_ASSIGN(Head element, next());
        WENDRO_TRY_ASSIGN(auto value, take(std::move(element)));
        array.push_back(std::move(value));
      }
    }
    case Head::Kind::kObject: {
      nlohmann::json object = nlohmann::json::object();
      for (;;) {
        WENDRO_TRY_ASSIGN(std::optional<std::string> key, next_key());
        if (!key) return object;
        WENDRO_TRY_ASSIGN(Head member, next());
        // Assigning through operator[] overwrites an earlier member with the same key, so
        // {"a":1,"a":2} yields 2.
        WENDRO_TRY_ASSIGN(object[*key], take(std::move(member)));
      }
    }
  }
  return nlohmann::json(nullptr);
}

// ---- TextSource ----

base::Error TextSource::fault(std::string text) const {
  // The column is the number of bytes consumed on the current line, so it names the last byte
  // read, counted from 1. It counts bytes, not characters, and is 0 right after a line break.
  return base::Error(std::move(text) + " at line " + std::to_string(line_) + " column " +
                     std::to_string(pos_ - line_start_));
}

base::Error TextSource::extra_elements() const { return fault("trailing characters"); }

// Line breaks are counted nowhere else. That is enough, because a raw line break inside a string
// is refused as a control character.
void TextSource::skip_white_space() {
  while (!at_end()) {
    const char c = peek();
    if (c == '\n') {
      ++pos_;
      ++line_;
      line_start_ = pos_;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++pos_;
    } else {
      break;
    }
  }
}

base::Status TextSource::finish() {
  skip_white_space();
  if (!at_end()) return fault("trailing characters");
  return {};
}

// Consumes the bracket first so that a depth fault's column includes it. With kMaxDepth containers
// already open, one more is refused; this also bounds the recursion of skip() and take().
base::Result<Head> TextSource::enter(Head::Kind kind) {
  ++pos_;
  if (first_.size() + 1 > static_cast<std::size_t>(kMaxDepth)) {
    return fault("recursion limit exceeded");
  }
  first_.push_back(true);
  Head head;
  head.kind = kind;
  return head;
}

// Consumes the closing bracket and drops the entry that enter() pushed. Callers have already
// checked that the bracket is the right one.
void TextSource::leave() {
  ++pos_;
  first_.pop_back();
}

base::Result<Head> TextSource::next() {
  // next_key() stops right behind the key and leaves the colon to this call. The flag is cleared
  // only once the colon is consumed, so the value of a member cannot be read without one.
  if (colon_pending_) {
    skip_white_space();
    if (at_end()) return fault("EOF while parsing an object");
    if (peek() != ':') return fault("expected `:`");
    ++pos_;
    colon_pending_ = false;
  }
  skip_white_space();
  if (at_end()) return fault("EOF while parsing a value");
  const char c = peek();
  switch (c) {
    case '{': return enter(Head::Kind::kObject);
    case '[': return enter(Head::Kind::kArray);
    case '"': {
      Head head;
      head.kind = Head::Kind::kString;
      WENDRO_TRY_ASSIGN(head.string, read_string());
      return head;
    }
    case 't':
    case 'f':
    case 'n': return read_literal();
    default: break;
  }
  if (c == '-' || (c >= '0' && c <= '9')) return read_number();
  return fault("expected value");
}

// Needs an open object, since the top of first_ tells whether a comma must come before the key. An
// end is accepted either at once, as in {}, or after a complete member; a comma followed by } is a
// fault.
base::Result<std::optional<std::string>> TextSource::next_key() {
  skip_white_space();
  if (at_end()) return fault("EOF while parsing an object");
  if (first_.back()) {
    first_.back() = false;
    if (peek() == '}') {
      leave();
      return std::optional<std::string>();
    }
  } else if (peek() == '}') {
    leave();
    return std::optional<std::string>();
  } else if (peek() == ',') {
    ++pos_;
    skip_white_space();
    if (at_end()) return fault("EOF while parsing a value");
    if (peek() == '}') return fault("trailing comma");
  } else {
    return fault("expected `,` or `}`");
  }
  if (peek() != '"') return fault("key must be a string");
  WENDRO_TRY_ASSIGN(std::string key, read_string());
  colon_pending_ = true;
  return std::optional<std::string>(std::move(key));
}

// Consumes the separator but not the element, which next() reads afterwards. As with keys, the
// first call expects no comma and later calls demand one or the closing bracket.
base::Result<bool> TextSource::next_element() {
  skip_white_space();
  if (at_end()) return fault("EOF while parsing a list");
  if (first_.back()) {
    first_.back() = false;
    if (peek() == ']') {
      leave();
      return false;
    }
    return true;
  }
  if (peek() == ']') {
    leave();
    return false;
  }
  if (peek() != ',') return fault("expected `,` or `]`");
  ++pos_;
  skip_white_space();
  if (at_end()) return fault("EOF while parsing a value");
  if (peek() == ']') return fault("trailing comma");
  return true;
}

// The first letter picks the word, then each letter must match. What follows is not looked at: in
// "nullx" the null is read and the x is met by whichever call comes next.
base::Result<Head> TextSource::read_literal() {
  struct Literal {
    std::string_view text;
    Head::Kind kind;
    bool value;
  };
  static constexpr Literal kLiterals[] = {{"true", Head::Kind::kBool, true},
                                          {"false", Head::Kind::kBool, false},
                                          {"null", Head::Kind::kNull, false}};
  for (const auto& literal : kLiterals) {
    if (literal.text[0] != peek()) continue;
    for (std::size_t i = 0; i < literal.text.size(); ++i) {
      if (at_end()) return fault("EOF while parsing a value");
      if (peek() != literal.text[i]) return fault("expected ident");
      ++pos_;
    }
    Head head;
    head.kind = literal.kind;
    head.boolean = literal.value;
    return head;
  }
  return fault("expected value");
}

// Checks the JSON grammar by hand before converting, because from_chars alone would take forms
// JSON forbids, such as 01. A fraction or an exponent makes the number a double even when its
// value is whole: 1E3 is the double 1000.
base::Result<Head> TextSource::read_number() {
  const std::size_t start = pos_;
  const bool negative = peek() == '-';
  if (negative) ++pos_;
  const auto digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
  if (!digit()) return at_end() ? fault("EOF while parsing a value") : fault("invalid number");
  if (peek() == '0') {
    ++pos_;
    if (digit()) return fault("invalid number");
  } else {
    while (digit()) ++pos_;
  }
  bool integer = true;
  if (!at_end() && peek() == '.') {
    integer = false;
    ++pos_;
    if (!digit()) return at_end() ? fault("EOF while parsing a value") : fault("invalid number");
    while (digit()) ++pos_;
  }
  bool negative_exponent = false;
  if (!at_end() && (peek() == 'e' || peek() == 'E')) {
    integer = false;
    ++pos_;
    if (!at_end() && (peek() == '+' || peek() == '-')) {
      negative_exponent = peek() == '-';
      ++pos_;
    }
    if (!digit()) return at_end() ? fault("EOF while parsing a value") : fault("invalid number");
    while (digit()) ++pos_;
  }
  const std::string_view token = text_.substr(start, pos_ - start);
  Head head;
  if (integer) {
    const std::string_view digits = negative ? token.substr(1) : token;
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // An integer too large for 64 bits makes from_chars report an error and falls through to the
    // double conversion below: 18446744073709551616 is one past the maximum and becomes a kFloat.
    if (error == std::errc() && end == digits.data() + digits.size()) {
      if (!negative) {
        head.kind = Head::Kind::kUnsigned;
        head.unsigned_value = magnitude;
        return head;
      }
      // -0 and magnitudes beyond the signed range are read as doubles.
      if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
        head.kind = Head::Kind::kSigned;
        // The magnitude 2^63 does not fit a positive int64_t, so negating it after the cast would
        // be wrong; the smallest value is named directly.
        head.signed_value = magnitude == (std::uint64_t{1} << 63)
                                ? INT64_MIN
                                : -static_cast<std::int64_t>(magnitude);
        return head;
      }
    }
  }
  double value = 0;
  auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Too small a magnitude reads as zero; too large a one is refused.
    if (!negative_exponent) return fault("number out of range");
    value = negative ? -0.0 : 0.0;
  } else if (error != std::errc() || end != token.data() + token.size() || !std::isfinite(value)) {
    return fault("number out of range");
  }
  head.kind = Head::Kind::kFloat;
  head.float_value = value;
  return head;
}

// Starts on the opening quote and ends just behind the closing one. The result is an own copy with
// the escapes resolved, not a view into the text.
base::Result<std::string> TextSource::read_string() {
  ++pos_;  // the opening quote
  std::string out;
  // Reads exactly four hex digits of either case and leaves the position behind them. "00e9" gives
  // 0xE9.
  const auto hex4 = [&]() -> base::Result<char32_t> {
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fault("EOF while parsing a string");
      const char c = peek();
      int nibble;
      if (c >= '0' && c <= '9') {
        nibble = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        nibble = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        nibble = c - 'A' + 10;
      } else {
        return fault("invalid escape");
      }
      ++pos_;
      value = value * 16 + static_cast<char32_t>(nibble);
    }
    return value;
  };
  for (;;) {
    if (at_end()) return fault("EOF while parsing a string");
    const unsigned char c = static_cast<unsigned char>(peek());
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c < 0x20) return fault("control character (\\u0000-\\u001F) found while parsing a string");
    if (c == '\\') {
      ++pos_;
      if (at_end()) return fault("EOF while parsing a string");
      const char e = peek();
      ++pos_;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          WENDRO_TRY_ASSIGN(char32_t unit, hex4());
          if (unit >= 0xDC00 && unit <= 0xDFFF) return fault("lone leading surrogate in hex escape");
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
              if (pos_ >= text_.size()) return fault("EOF while parsing a string");
              return fault("unexpected end of hex escape");
            }
            pos_ += 2;
            WENDRO_TRY_ASSIGN(char32_t low, hex4());
            if (low < 0xDC00 || low > 0xDFFF) return fault("lone leading surrogate in hex escape");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, unit);
          break;
        }
        default: return fault("invalid escape");
      }
      continue;
    }
    if (c < 0x80) {
      // A run of plain characters is copied at once: a long base64 text costs one pass.
      std::size_t end = pos_ + 1;
      while (end + 8 <= text_.size() && plain_word(text_.data() + end)) end += 8;
      // Finishes byte by byte: either fewer than eight bytes are left, or the next eight hold one
      // that ends the run. The conditions must match plain_word(), or the two loops would disagree
      // on where a run stops.
      while (end < text_.size()) {
        const unsigned char next = static_cast<unsigned char>(text_[end]);
        if (next == '"' || next == '\\' || next < 0x20 || next >= 0x80) break;
        ++end;
      }
      out.append(text_.substr(pos_, end - pos_));
      pos_ = end;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text_.substr(pos_));
    // Stepping over the bad byte makes the column of the fault include it.
    if (length == 0) {
      ++pos_;
      return fault("invalid unicode code point");
    }
    out.append(text_.substr(pos_, length));
    pos_ += length;
  }
}

// ---- ValueSource ----

base::Result<Head> ValueSource::next() {
  // pending_ was set by the constructor, next_key() or next_element(). last_ remembers the node
  // because take() copies it from there, so another next() in between would change what take()
  // returns.
  const nlohmann::json& node = *pending_;
  last_ = pending_;
  Head head;
  using Type = nlohmann::json::value_t;
  switch (node.type()) {
    // Binary and discarded nodes have no JSON form and are reported as null, though take() still
    // copies the node as it is.
    case Type::null:
    case Type::binary:
    case Type::discarded: head.kind = Head::Kind::kNull; break;
    case Type::boolean:
      head.kind = Head::Kind::kBool;
      head.boolean = node.get<bool>();
      break;
    case Type::number_unsigned:
      head.kind = Head::Kind::kUnsigned;
      head.unsigned_value = node.get<std::uint64_t>();
      break;
    case Type::number_integer: {
      const auto value = node.get<std::int64_t>();
      // The library may hold 5 as a signed integer. Reporting it as kUnsigned keeps the rule that
      // kSigned means negative, so both sources give the same head for the same number.
      if (value >= 0) {
        head.kind = Head::Kind::kUnsigned;
        head.unsigned_value = static_cast<std::uint64_t>(value);
      } else {
        head.kind = Head::Kind::kSigned;
        head.signed_value = value;
      }
      break;
    }
    case Type::number_float:
      head.kind = Head::Kind::kFloat;
      head.float_value = node.get<double>();
      break;
    case Type::string:
      head.kind = Head::Kind::kString;
      head.string = node.get<std::string>();
      break;
    case Type::array:
      head.kind = Head::Kind::kArray;
      // The frame points into the caller's tree, which must outlive this source and stay unchanged
      // while it is walked.
      frames_.push_back({&node, node.cbegin()});
      break;
    case Type::object:
      head.kind = Head::Kind::kObject;
      frames_.push_back({&node, node.cbegin()});
      break;
  }
  return head;
}

base::Result<std::optional<std::string>> ValueSource::next_key() {
  Frame& frame = frames_.back();
  if (frame.it == frame.node->cend()) {
    frames_.pop_back();
    return std::optional<std::string>();
  }
  std::string key = frame.it.key();
  // The member's address is saved before the iterator moves on; it stays valid because it refers
  // to the node in the tree, not to the iterator.
  pending_ = &*frame.it;
  ++frame.it;
  return std::optional<std::string>(std::move(key));
}

base::Result<bool> ValueSource::next_element() {
  Frame& frame = frames_.back();
  if (frame.it == frame.node->cend()) {
    frames_.pop_back();
    return false;
  }
  pending_ = &*frame.it;
  ++frame.it;
  return true;
}

// next() has pushed a frame for a container, and dropping it is all that is needed: the parent's
// iterator already stands behind this value. The contents must not have been entered yet.
base::Status ValueSource::skip(const Head& head) {
  if (head.kind == Head::Kind::kArray || head.kind == Head::Kind::kObject) frames_.pop_back();
  return {};
}

// Copies the whole subtree at once instead of walking it, then drops the unused frame just as
// skip() does.
base::Result<nlohmann::json> ValueSource::take(Head head) {
  nlohmann::json copy = *last_;
  if (head.kind == Head::Kind::kArray || head.kind == Head::Kind::kObject) frames_.pop_back();
  return copy;
}

// The frame is still open because next_element() pops it only at the end, so the size is that of
// the whole array, including the elements already read.
base::Error ValueSource::extra_elements() const {
  return base::Error("invalid length " + std::to_string(frames_.back().node->size()) +
                     ", expected fewer elements in array");
}

}  // namespace wendro::proto::json_read
