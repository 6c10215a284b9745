/*
 * Cuts UTF-8 text by the lengths its lead bytes announce, and trims ASCII white space; the cut
 * returns a copy, the trim a view that needs the caller's text alive.
 */
#include "host/app/text_cut.hpp"

namespace wendro::host {

std::string cut_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    auto lead = static_cast<unsigned char>(text[pos]);
    // 0xC3 >> 5 is 6, so "é" moves on two bytes; a stray 0x80 moves on one.
    std::size_t len = lead < 0x80           ? 1
                      : (lead >> 5) == 0x6  ? 2
                      : (lead >> 4) == 0xE  ? 3
                      : (lead >> 3) == 0x1E ? 4
                                            : 1;
    if (pos + len > text.size()) len = text.size() - pos;
    pos += len;
  }
  return std::string(text.substr(0, pos));
}

std::string_view trim_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  auto start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  auto end = text.find_last_not_of(kSpace);
  return text.substr(start, end - start + 1);
}

}  // namespace wendro::host
