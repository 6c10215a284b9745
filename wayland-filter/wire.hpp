#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wendro::wayland_filter {

/// The object every connection starts with.
inline constexpr std::uint32_t kDisplayId = 1;
inline constexpr std::size_t kHeaderSize = 8;
/// libwayland refuses longer messages on either side, so nothing honest sends one.
inline constexpr std::size_t kMaxMessageSize = 4096;

// wl_display requests and events; wl_registry requests and events.
inline constexpr std::uint16_t kDisplayGetRegistry = 1;
inline constexpr std::uint16_t kDisplayError = 0;
inline constexpr std::uint16_t kRegistryBind = 0;
inline constexpr std::uint16_t kRegistryGlobal = 0;
inline constexpr std::uint16_t kRegistryGlobalRemove = 1;

// wl_display.error codes.
inline constexpr std::uint32_t kErrorInvalidObject = 0;
inline constexpr std::uint32_t kErrorInvalidMethod = 1;

/// The two words in front of every message: the object, then size (bytes, header included)
/// and opcode.
struct Header {
  std::uint32_t object = 0;
  std::uint16_t opcode = 0;
  std::uint16_t size = 0;
};

/// The header at the start of `bytes`; none while fewer than eight bytes are there.
std::optional<Header> read_header(std::string_view bytes);

/// Whether a message of this size can be framed: a whole header, whole words, within the limit.
bool valid_size(std::uint16_t size);

/// Reads a message's arguments in order. A read past the end, or a string whose length, NUL or
/// padding is wrong, gives none; so does every read after a failed one.
class ArgReader {
 public:
  explicit ArgReader(std::string_view body) : rest_(body) {}

  std::optional<std::uint32_t> uint();
  /// A non-null string, without its NUL.
  std::optional<std::string_view> string();
  bool at_end() const { return ok_ && rest_.empty(); }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

/// Builds one message from its words and strings, in native byte order.
class MessageWriter {
 public:
  MessageWriter(std::uint32_t object, std::uint16_t opcode) : object_(object), opcode_(opcode) {}
  MessageWriter& uint(std::uint32_t value);
  MessageWriter& string(std::string_view text);
  std::string finish() const;

 private:
  std::uint32_t object_;
  std::uint16_t opcode_;
  std::string body_;
};

/// wl_display.error: the object at fault, the code, the text shown to the client.
std::string display_error(std::uint32_t object, std::uint32_t code, std::string_view message);

}  // namespace wendro::wayland_filter
