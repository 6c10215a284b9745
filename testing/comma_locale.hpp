#pragma once

// For tests: the whole process in a locale whose numbers use a decimal comma, as GTK programs
// run for a German user. Header-only, so test binaries that link no test library can use it.

#include <clocale>
#include <cstring>
#include <string>

namespace wendro::testing {

/// Switches the C library to de_DE.UTF-8 for the object's life, then back.
class CommaDecimalLocale {
 public:
  static constexpr const char* kName = "de_DE.UTF-8";

  CommaDecimalLocale() : saved_(std::setlocale(LC_ALL, nullptr)) {
    active_ = std::setlocale(LC_ALL, kName) != nullptr &&
              std::strcmp(std::localeconv()->decimal_point, ",") == 0;
  }
  ~CommaDecimalLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
  CommaDecimalLocale(const CommaDecimalLocale&) = delete;
  CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

  /// Whether the locale is in force; without it the test has nothing to show.
  bool active() const { return active_; }
  static std::string missing() {
    return std::string("the locale ") + kName +
           " is missing: scripts/deps makes it (localedef -i de_DE -f UTF-8 de_DE.UTF-8)";
  }

 private:
  std::string saved_;
  bool active_ = false;
};

}  // namespace wendro::testing
