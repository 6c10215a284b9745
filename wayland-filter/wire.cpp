/*
 * Turns Wayland messages into values and back, in native byte order. A header is read and its size
 * checked first, then an `ArgReader` consumes the body; `MessageWriter` collects a body and puts
 * the header in front once its length is known.
 */
#include "wayland-filter/wire.hpp"

#include <cstring>

namespace wendro::wayland_filter {
namespace {

std::uint32_t load_word(const char* p) {
  std::uint32_t word;
  // Copied, because a word inside a byte buffer may not be aligned.
  std::memcpy(&word, p, sizeof word);
  return word;
}

void store_word(std::string& out, std::uint32_t word) {
  char bytes[sizeof word];
  std::memcpy(bytes, &word, sizeof word);
  out.append(bytes, sizeof bytes);
}

// Rounds up to whole words: 5 gives 8, and 8 stays 8.
std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

}  // namespace

std::optional<Header> read_header(std::string_view bytes) {
  if (bytes.size() < kHeaderSize) return std::nullopt;
  // Size is the upper half, opcode the lower: 0x000c0001 is size 12, opcode 1.
  std::uint32_t second = load_word(bytes.data() + 4);
  return Header{load_word(bytes.data()), static_cast<std::uint16_t>(second & 0xffff),
                static_cast<std::uint16_t>(second >> 16)};
}

bool valid_size(std::uint16_t size) {
  return size >= kHeaderSize && size % 4 == 0 && size <= kMaxMessageSize;
}

std::optional<std::uint32_t> ArgReader::uint() {
  if (!ok_ || rest_.size() < 4) {
    ok_ = false;
    return std::nullopt;
  }
  std::uint32_t value = load_word(rest_.data());
  rest_.remove_prefix(4);
  return value;
}

std::optional<std::string_view> ArgReader::string() {
  auto length = uint();
  // Length 0 is a null string, which no argument read here allows.
  if (!length || *length == 0 || padded(*length) > rest_.size()) {
    ok_ = false;
    return std::nullopt;
  }
  // The view points into the reader's buffer and must not outlive it. "ab" has length 3 and takes
  // 4 bytes.
  std::string_view text = rest_.substr(0, *length - 1);
  if (rest_[*length - 1] != '\0' || text.find('\0') != std::string_view::npos) {
    ok_ = false;
    return std::nullopt;
  }
  rest_.remove_prefix(padded(*length));
  return text;
}

MessageWriter& MessageWriter::uint(std::uint32_t value) {
  store_word(body_, value);
  return *this;
}

MessageWriter& MessageWriter::string(std::string_view text) {
  store_word(body_, static_cast<std::uint32_t>(text.size() + 1));
  body_.append(text);
  // Adds the NUL and the padding together: one byte after "abc", four after "abcd".
  body_.append(padded(text.size() + 1) - text.size(), '\0');
  return *this;
}

std::string MessageWriter::finish() const {
  std::string out;
  store_word(out, object_);
  store_word(out, static_cast<std::uint32_t>((kHeaderSize + body_.size()) << 16) | opcode_);
  out += body_;
  return out;
}

std::string display_error(std::uint32_t object, std::uint32_t code, std::string_view message) {
  return MessageWriter(kDisplayId, kDisplayError).uint(object).uint(code).string(message).finish();
}

}  // namespace wendro::wayland_filter
