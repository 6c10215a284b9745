/*
 * Parses absolute and relative URLs in the manner of the WHATWG URL Standard and writes the parts
 * out again. parse_url strips the input, then walks it byte by byte through a state machine;
 * credentials, path, query and fragment are percent-encoded on the way in, and host text goes
 * through parse_host, which settles whether it is IPv6, IPv4, a domain or an opaque name. The
 * stored parts are thus already normalised, and the href functions join them without further
 * escaping. Errors come back as a Result with a short message.
 */
#include "daemon/core/http/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <memory>

namespace wendro::daemon::http {
namespace {

// Lies outside the byte range 0 to 255, so it can be told from a zero byte in the input, and the
// class checks below answer false for it.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that is_hex accepted. Setting bit 0x20 lower-cases a letter: 'F' becomes
// 'f', and 'f' - 'a' + 10 is 15.
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// The percent-encode sets, from the narrowest (C0 control) to the widest (userinfo). Every
// byte above 0x7E is in all of them, so UTF-8 sequences are always encoded byte by byte.
enum class EncodeSet { kC0, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// The sets build on each other through the recursive calls, so a character added to kQuery also
// enters the special-query, path and userinfo sets. The percent sign is in none of them, which
// leaves escapes already present in the input as they are.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return in_set(c, EncodeSet::kQuery) || c == '\'';
    case EncodeSet::kPath:
      return in_set(c, EncodeSet::kQuery) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::kUserinfo:
      return in_set(c, EncodeSet::kPath) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_set(c, set)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  } else {
    out += static_cast<char>(c);
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A percent sign without two hex digits after it is copied as it stands: 100%zz is unchanged,
    // while %41 gives 4 * 16 + 1 = 65, the letter A.
    if (text[i] == '%' && i + 2 < text.size() && is_hex(static_cast<unsigned char>(text[i + 1])) &&
        is_hex(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Adds the remaining controls, DEL and the percent sign. The check runs on decoded text, so a
// percent sign left at this point, as from %25, fails the host.
bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// One part of an IPv4 host: decimal, "0x" hexadecimal or leading-zero octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // A lone 0 stays decimal because of the length tests below; 010 is read as octal 8, and 08 is
  // refused.
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  // Nothing but the prefix was given: 0x counts as zero.
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (char ch : text) {
    int c = static_cast<unsigned char>(ch);
    int digit;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // The cap lies above 2^32, the largest limit parse_ipv4 applies, so a capped number is still
    // refused, and the next multiplication by at most 16 cannot overflow 64 bits.
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // clamp: already too big
  }
  return value;
}

// Yields at least one part, even for empty text, so callers may use back() at once; a trailing dot
// gives an empty last part. The views point into the argument's bytes and must not outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a host must be read as IPv4. One trailing dot is ignored. An all-digit last
// label counts even when it is no valid number: the 09 in a.09 is not octal, yet it makes the host
// an IPv4 candidate, which parse_ipv4 then refuses.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); }))
    return true;
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, the last filling all the bytes the others leave. 127.1 has two
// numbers, so the last must be below 2^24, and the result is 127 * 2^24 + 1, or 127.0.0.1. One
// trailing dot is dropped.
std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  auto parts = split_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t value = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(value);
}

// Reads the text between the brackets. piece is the index of the next 16-bit group to write;
// compress is the index where writing resumes after a :: gap, or -1 without one. Groups are
// written from the left, and those after the gap are moved to the end once their number is known.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view text) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : kEof;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The gap stands for at least one zero group, so one index is used up.
    ++piece;
    compress = piece;
  }
  while (at(p) != kEof) {
    // Keeps the writes below inside the eight-element array.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were taken as hex, so this steps back to read them again as decimal. The dotted
      // quad fills two groups and can start at index 6 at the latest.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the groups after the gap to the end, last first. For ::1 compress is 1 and piece is 2,
    // so one swap exchanges address[7] with address[1] and leaves zeros in front.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // Compress the first longest run of two or more zero pieces.
  int compress = -1;
  // Starting at 1 keeps a lone zero group from being compressed, and the strict comparison below
  // keeps the earlier of two equal runs: 2001:db8:0:0:1:0:0:1 becomes 2001:db8::1:0:0:1.
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // The group before has already written one colon, so a second completes the pair; at index 0
      // both are needed.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string piece;
    unsigned v = address[i];
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  return out;
}

// Pure ASCII names without xn-- skip ICU and are just lower-cased. Others go through UTS 46
// processing, which also checks existing xn-- labels. Returns nullopt when ICU fails or reports an
// error outside the ignored ones.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = std::all_of(domain.begin(), domain.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string low = lowered(domain);
  if (ascii && low.find("xn--") == std::string::npos) return low;
  UErrorCode status = U_ZERO_ERROR;
  struct Closer {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
  };
  std::unique_ptr<UIDNA, Closer> idna(uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status));
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t length =
      uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                             out.data(), static_cast<int32_t>(out.size()), &info, &status);
  // On overflow ICU returns the length it needs, so a second call gets a buffer of that size. The
  // status must be reset first, because ICU functions return at once when handed a failing one.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(length), '\0');
    info = UIDNA_INFO_INITIALIZER;
    length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                    out.data(), static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  // Length and hyphen rules are not applied to URL hosts.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// text is the form stored in the URL, with brackets for IPv6; ip is filled for the two address
// kinds.
struct ParsedHost {
  HostKind kind;
  std::string text;
  std::optional<IpAddress> ip;
};

base::Result<ParsedHost> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return base::Error("invalid IPv6 address");
    auto pieces = parse_ipv6(input.substr(1, input.size() - 2));
    if (!pieces) return base::Error("invalid IPv6 address");
    IpAddress ip;
    ip.v6 = true;
    for (int i = 0; i < 8; ++i) {
      ip.bytes[2 * i] = static_cast<std::uint8_t>((*pieces)[i] >> 8);
      ip.bytes[2 * i + 1] = static_cast<std::uint8_t>((*pieces)[i]);
    }
    return ParsedHost{HostKind::kIpv6, "[" + serialize_ipv6(*pieces) + "]", ip};
  }
  if (opaque) {
    std::string out;
    for (char ch : input) {
      auto c = static_cast<unsigned char>(ch);
      if (c != '%' && forbidden_host_char(c)) return base::Error("invalid domain character");
      append_encoded(out, c, EncodeSet::kC0);
    }
    return ParsedHost{out.empty() ? HostKind::kEmpty : HostKind::kOpaque, out, std::nullopt};
  }
  std::string domain = percent_decode(input);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return base::Error("invalid international domain name");
  if (ascii->empty()) return base::Error("empty host");
  for (char c : *ascii) {
    if (forbidden_domain_char(static_cast<unsigned char>(c)))
      return base::Error("invalid domain character");
  }
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return base::Error("invalid IPv4 address");
    IpAddress ip = IpAddress::v4_from(*v4);
    return ParsedHost{HostKind::kIpv4, ip.to_string(), ip};
  }
  return ParsedHost{HostKind::kDomain, *ascii, std::nullopt};
}

// Escaped dots count as dots; append_encoded leaves a %2e in the path buffer untouched, so it
// arrives here as written.
bool single_dot(std::string_view s) { return s == "." || lowered(s) == "%2e"; }
bool double_dot(std::string_view s) {
  std::string l = lowered(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Inverse of the join at the end of parse_url: /a/b gives a and b, / gives one empty segment, and
// an empty path gives none. The first byte is taken to be the slash.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> segments;
  if (path.empty()) return segments;
  std::size_t start = 1;
  while (true) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) {
      segments.push_back(path.substr(start));
      return segments;
    }
    segments.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

// Each state says how the byte at the current position is read. A state that finds a byte
// belonging to its successor sets the new state and steps the position back, so the byte is read
// again there.
enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

}  // namespace

bool Url::special() const { return is_special_scheme(scheme); }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::uint16_t Url::port_or_default() const {
  if (port) return *port;
  return default_port(scheme).value_or(0);
}

std::string Url::href_without_fragment() const {
  std::string out = scheme + ":";
  if (has_host()) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without a host, a path beginning with // would be read back as an authority. The added /. is
    // a single-dot segment, which parsing removes again: foo:/.//x has the path //x.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment) out += "#" + *fragment;
  return out;
}

// Leaves out username, password, query and fragment; the path is kept whole.
std::string Url::loggable() const {
  std::string out = scheme + ":";
  if (has_host()) {
    out += "//" + host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  return out;
}

// base may be null, and then a relative reference is an error. Its parts are copied, so the result
// does not refer to it. In base::Error the name still means the namespace, as lookup before ::
// skips variables.
base::Result<Url> parse_url(std::string_view raw, const Url* base) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  std::size_t begin = 0;
  std::size_t end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string input;
  for (std::size_t i = begin; i < end; ++i) {
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') input += raw[i];
  }

  Url url;
  std::vector<std::string> segments;
  State state = State::kSchemeStart;
  // Collects the token of the current state; a state clears it before handing over, since the next
  // one expects to start from empty.
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  std::uint32_t port_value = 0;
  bool port_digits = false;

  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && static_cast<std::size_t>(i) < input.size()
               ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)])
               : kEof;
  };
  auto shorten_path = [&] {
    if (!segments.empty()) segments.pop_back();
  };
  auto copy_authority = [&](const Url& from) {
    url.username = from.username;
    url.password = from.password;
    url.host_kind = from.host_kind;
    url.host = from.host;
    url.ip = from.ip;
    url.port = from.port;
  };
  auto set_host = [&](const ParsedHost& parsed) {
    url.host_kind = parsed.kind;
    url.host = parsed.text;
    url.ip = parsed.ip;
  };

  for (std::ptrdiff_t p = 0;; ++p) {
    int c = at(p);
    bool special = url.special();
    switch (state) {
      case State::kSchemeStart:
        if (is_alpha(c)) {
          buffer += lower(static_cast<char>(c));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --p;
        }
        break;
      case State::kScheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = buffer;
          buffer.clear();
          if (url.scheme == "file") {
            state = State::kFile;
          } else if (url.special() && base && base->scheme == url.scheme) {
            // With a base of the same scheme, http:x is taken as relative; two slashes after the
            // colon make it absolute.
            state = State::kSpecialRelativeOrAuthority;
          } else if (url.special()) {
            state = State::kSpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::kPathOrAuthority;
            ++p;
          } else {
            url.opaque_path = true;
            state = State::kOpaquePath;
          }
        } else {
          buffer.clear();
          state = State::kNoScheme;
          // There was no scheme after all, as in a/b: the whole input is read again from the first
          // byte, which the loop's increment reaches from -1.
          p = -1;
        }
        break;
      case State::kNoScheme:
        if (!base) return base::Error("relative URL without a base");
        // An opaque base such as mailto:x has no path segments to resolve against, so a reference
        // that starts with # is the one kind it takes.
        if (base->opaque_path && c != '#')
          return base::Error("relative URL with a cannot-be-a-base base");
        if (base->opaque_path) {
          url.scheme = base->scheme;
          url.opaque_path = true;
          url.path = base->path;
          url.query = base->query;
          url.fragment = "";
          state = State::kFragment;
        } else if (base->scheme != "file") {
          state = State::kRelative;
          --p;
        } else {
          state = State::kFile;
          --p;
        }
        break;
      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;
      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p;
        }
        break;
      case State::kRelative:
        url.scheme = base->scheme;
        special = url.special();
        if (c == '/' || (special && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          copy_authority(*base);
          segments = split_path(base->path);
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment = "";
            state = State::kFragment;
          } else if (c != kEof) {
            // The last segment of the base gives way to the new one: c on /a/b?q leads to /a/c,
            // without the old query. An empty reference keeps both path and query.
            url.query.reset();
            shorten_path();
            state = State::kPath;
            --p;
          }
        }
        break;
      case State::kRelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          copy_authority(*base);
          state = State::kPath;
          --p;
        }
        break;
      case State::kSpecialAuthoritySlashes:
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          // Missing slashes are tolerated: https:example.test goes on with the authority.
          --p;
        }
        state = State::kSpecialAuthorityIgnoreSlashes;
        break;
      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;
      case State::kAuthority:
        if (c == '@') {
          // An earlier @ turned out to belong to the credentials, so it is put back escaped:
          // a@b@host gives the username a%40b.
          if (at_sign_seen) buffer = "%40" + buffer;
          at_sign_seen = true;
          for (char ch : buffer) {
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username,
                           static_cast<unsigned char>(ch), EncodeSet::kUserinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return base::Error("empty host");
          // Goes back to the start of the buffered text, which holds one byte for each input byte
          // since the last @, so that kHost reads it again. For the 4 bytes of host, p drops by 5
          // and the loop's increment lands on the h.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::kHost:
        // Colons within brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return base::Error("empty host");
          WENDRO_TRY_ASSIGN(auto parsed, parse_host(buffer, !special));
          set_host(parsed);
          buffer.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return base::Error("empty host");
          WENDRO_TRY_ASSIGN(auto parsed, parse_host(buffer, !special));
          set_host(parsed);
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;
      case State::kPort:
        if (is_digit(c)) {
          port_value = port_value * 10 + static_cast<std::uint32_t>(c - '0');
          // Checked after each digit, so port_value stays small enough for the next
          // multiplication, and leading zeros do not count against the limit.
          if (port_value > 65535) return base::Error("invalid port number");
          port_digits = true;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (port_digits) {
            // A default port is stored as none, so https with and without :443 gives the same
            // href. A colon without digits leaves the port unset.
            if (default_port(url.scheme) == port_value) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port_value);
            }
          }
          state = State::kPathStart;
          --p;
        } else {
          return base::Error("invalid port number");
        }
        break;
      case State::kFile:
        url.scheme = "file";
        url.host_kind = HostKind::kEmpty;
        url.host.clear();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base && base->scheme == "file") {
          copy_authority(*base);
          segments = split_path(base->path);
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment = "";
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            shorten_path();
            state = State::kPath;
            --p;
          }
        } else {
          state = State::kPath;
          --p;
        }
        break;
      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          // After a single slash the host of a file base is kept; two slashes introduce a host of
          // their own.
          if (base && base->scheme == "file") copy_authority(*base);
          state = State::kPath;
          --p;
        }
        break;
      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (buffer.empty()) {
            url.host_kind = HostKind::kEmpty;
            url.host.clear();
          } else {
            WENDRO_TRY_ASSIGN(auto parsed, parse_host(buffer, false));
            set_host(parsed);
            if (url.host == "localhost") {
              url.host_kind = HostKind::kEmpty;
              url.host.clear();
            }
            buffer.clear();
          }
          state = State::kPathStart;
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::kPathStart:
        // Special URLs enter kPath even at the end of the input, which yields one empty segment
        // and so the path /. For other schemes the path can stay empty.
        if (special) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment = "";
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;
      case State::kPath:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          bool slash = c == '/' || (special && c == '\\');
          if (double_dot(buffer)) {
            // At the end of /a/b/.. the segments a and b lose b and, with no slash following, gain
            // an empty one, so the path becomes /a/. On an empty list shorten_path does nothing,
            // so dots cannot climb above the root.
            shorten_path();
            if (!slash) segments.emplace_back();
          } else if (single_dot(buffer)) {
            if (!slash) segments.emplace_back();
          } else {
            segments.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment = "";
            state = State::kFragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::kPath);
        }
        break;
      case State::kOpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment = "";
          state = State::kFragment;
        } else if (c != kEof) {
          append_encoded(url.path, static_cast<unsigned char>(c), EncodeSet::kC0);
        }
        break;
      case State::kQuery:
        if (c == '#' || c == kEof) {
          // The query was set to an empty string by the state that led here, so it can be
          // dereferenced; a lone question mark leaves it present but empty.
          for (char ch : buffer) {
            append_encoded(*url.query, static_cast<unsigned char>(ch),
                           special ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
          }
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::kFragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::kFragment:
        if (c != kEof)
          append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::kFragment);
        break;
    }
    // A state that steps back reads the end of the input again in its next state.
    if (p >= static_cast<std::ptrdiff_t>(input.size())) break;
  }

  // An opaque path was written straight into url.path and must not be cleared. Otherwise each
  // segment gets a slash in front, and no segments give an empty path.
  if (!url.opaque_path) {
    url.path.clear();
    for (const auto& segment : segments) url.path += "/" + segment;
  }
  return url;
}

}  // namespace wendro::daemon::http
