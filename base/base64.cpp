/*
 * Converts between bytes and base64 text in groups of three bytes and four symbols. The encoder
 * pads the last group, and the decoder accepts just the one spelling the encoder would produce for
 * the same bytes. Decoding looks symbols up in a table built at compile time.
 */
#include "base/base64.hpp"

#include <array>
#include <cstdint>

namespace wendro::base {
namespace {

constexpr std::array<int, 256> make_table() {
  std::array<int, 256> table{};
  // -1 marks bytes outside the alphabet, "=" among them; with 256 entries, any unsigned char is a
  // valid index.
  for (int& v : table) v = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  return table;
}
constexpr std::array<int, 256> kTable = make_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t at) {
    // Going through unsigned char matters where char is signed: a byte such as 0xfb would
    // otherwise sign-extend and fill the group's upper bits with ones.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += kAlphabet[group >> 6 & 63];
    out += kAlphabet[group & 63];
  }
  std::size_t left = bytes.size() - i;
  if (left > 0) {
    // The absent bytes count as zero: "fo" gives 0x666f00, whose first three symbols have the
    // values 25, 38 and 60, hence "Zm8=".
    std::uint32_t group = byte(i) << 16 | (left == 2 ? byte(i + 1) << 8 : 0);
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += left == 2 ? kAlphabet[group >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}


Result<std::string> base64_decode(std::string_view text) {
  // This also keeps the indexing below within the text, since each step reads four characters.
  // Empty text passes and decodes to no bytes.
  if (text.size() % 4 != 0) return Error("invalid length " + std::to_string(text.size()));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + static_cast<std::size_t>(j)];
      if (c == '=' && last && j >= 2) {
        ++pad;
        v[j] = 0;
        continue;
      }
      // Once a "=" has been seen, only another "=" may follow, so "Zg=A" is refused at offset 3.
      if (pad > 0 || kTable[static_cast<unsigned char>(c)] < 0) {
        return Error("invalid byte " + std::to_string(static_cast<unsigned char>(c)) +
                           " at offset " + std::to_string(i + static_cast<std::size_t>(j)));
      }
      v[j] = kTable[static_cast<unsigned char>(c)];
    }
    unsigned triple = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                      (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
    // Bits that the padding drops must be zero, or two texts would decode alike.
    if ((pad == 1 && (triple & 0xff)) || (pad == 2 && (triple & 0xffff))) {
      // The offset is that of the last symbol before the padding. "Zh==" gives 0x661000, whose low
      // 16 bits are not zero, so the error points at 3 - 2 = 1.
      return Error("invalid last symbol at offset " + std::to_string(i + 3 - pad));
    }
    out += static_cast<char>((triple >> 16) & 0xff);
    if (pad < 2) out += static_cast<char>((triple >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(triple & 0xff);
  }
  return out;
}

}  // namespace wendro::base
