#pragma once

#include <string.h>

#include <string>
#include <string_view>
#include <utility>

namespace wendro::greeter {

/// Text that holds a password (or a request carrying one). Its bytes are wiped when it is
/// dropped or cleared, so the password does not linger in freed memory. Room is reserved up
/// front by the writers so the buffer never moves while it grows.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text) : text_(text) {}
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  SecretString(SecretString&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  SecretString& operator=(SecretString&& other) noexcept {
    if (this != &other) {
      wipe();
      text_ = std::move(other.text_);
      other.wipe();
    }
    return *this;
  }
  ~SecretString() { wipe(); }

  std::string& text() { return text_; }
  const std::string& text() const { return text_; }
  std::string_view view() const { return text_; }

  void wipe() {
    // Wipe the whole allocation, not just the used part, so bytes of an earlier, longer
    // content go too.
    if (text_.capacity() > 0) ::explicit_bzero(text_.data(), text_.capacity());
    text_.clear();
  }

 private:
  std::string text_;
};

}  // namespace wendro::greeter
