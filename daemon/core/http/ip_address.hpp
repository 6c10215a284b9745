#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wendro::daemon::http {

/// An IPv4 or IPv6 address. IPv4 addresses keep their four bytes in `bytes[0..3]`; the rest
/// of the array is zero. Two addresses are equal only when they are of the same family.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};

  static IpAddress v4_from(std::uint32_t host_order);
  std::uint32_t v4_value() const;  // host byte order; meaningful for IPv4 only

  /// Dotted quad for IPv4, the compressed lower-case form for IPv6 (no brackets).
  std::string to_string() const;

  bool operator==(const IpAddress&) const = default;
};

/// Reads a plain address as a resolver writes it: a dotted quad of four decimal numbers, or an
/// IPv6 address with optional "::" compression and an optional embedded dotted quad. Brackets
/// are not accepted here. Nothing else (hex, octal, fewer parts) counts.
std::optional<IpAddress> parse_ip_address(std::string_view text);

/// False for addresses that do not lie on the public internet: IPv4 "this network", private,
/// shared (carrier-grade NAT), loopback, link-local and documentation ranges and everything
/// from 224.0.0.0 up; IPv6 unspecified, loopback, unique-local, link-local and multicast. An
/// IPv4-mapped IPv6 address is judged as the IPv4 address it carries.
bool is_public_address(const IpAddress& address);

}  // namespace wendro::daemon::http
