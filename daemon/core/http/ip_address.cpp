/*
 * Converts IP addresses between text, a 32-bit number and network-order bytes, and tells public
 * from non-public ones. IPv4 and IPv6 share one byte array, and the v6 flag decides how many of
 * its bytes count. The public check compares an address with fixed ranges; an IPv4-mapped IPv6
 * address is first rewritten as IPv4 and sent through the same check again.
 */
#include "daemon/core/http/ip_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace wendro::daemon::http {

IpAddress IpAddress::v4_from(std::uint32_t host_order) {
  IpAddress address;
  address.bytes[0] = static_cast<std::uint8_t>(host_order >> 24);
  address.bytes[1] = static_cast<std::uint8_t>(host_order >> 16);
  address.bytes[2] = static_cast<std::uint8_t>(host_order >> 8);
  address.bytes[3] = static_cast<std::uint8_t>(host_order);
  return address;
}

std::uint32_t IpAddress::v4_value() const {
  // Each byte is widened first, since a plain uint8_t would promote to int and a first octet of
  // 128 or more would shift into its sign bit.
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

std::string IpAddress::to_string() const {
  char text[INET6_ADDRSTRLEN] = {};
  // inet_ntop writes IPv6 in the compressed lower-case form, the longest zero run replaced.
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
  return text;
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  // The strict bound leaves room for the terminating zero that inet_pton needs, as a string_view
  // need not end in one.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char buffer[INET6_ADDRSTRLEN] = {};
  std::memcpy(buffer, text.data(), text.size());
  IpAddress address;
  // inet_pton for AF_INET takes only the strict dotted quad of four decimal parts.
  if (inet_pton(AF_INET, buffer, address.bytes.data()) == 1) return address;
  address.v6 = true;
  if (inet_pton(AF_INET6, buffer, address.bytes.data()) == 1) return address;
  return std::nullopt;
}

bool is_public_address(const IpAddress& address) {
  if (address.v6) {
    const auto& b = address.bytes;
    bool mapped = std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; }) &&
                  b[10] == 0xff && b[11] == 0xff;
    if (mapped) {
      // The v6 flag stays false here, so the call below takes the IPv4 branch and recurses no
      // further.
      IpAddress v4;
      std::copy(b.begin() + 12, b.end(), v4.bytes.begin());
      return is_public_address(v4);
    }
    bool zero_prefix =
        std::all_of(b.begin(), b.begin() + 15, [](std::uint8_t x) { return x == 0; });
    if (zero_prefix && (b[15] == 0 || b[15] == 1)) return false;  // :: and ::1
    if ((b[0] & 0xfe) == 0xfc) return false;                      // fc00::/7
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;      // fe80::/10
    if (b[0] == 0xff) return false;                               // ff00::/8
    return true;
  }
  struct Range {
    std::uint32_t base;
    int prefix;
  };
  static constexpr Range kNotPublic[] = {
      {0x00000000, 8},  {0x0a000000, 8},  {0x64400000, 10}, {0x7f000000, 8},
      {0xa9fe0000, 16}, {0xac100000, 12}, {0xc0000200, 24}, {0xc0a80000, 16},
      {0xc6336400, 24}, {0xcb007100, 24}, {0xe0000000, 3},  // 224.0.0.0 and up
  };
  std::uint32_t value = address.v4_value();
  for (const Range& range : kNotPublic) {
    std::uint32_t mask = ~std::uint32_t{0} << (32 - range.prefix);
    if ((value & mask) == range.base) return false;
  }
  return true;
}

}  // namespace wendro::daemon::http
