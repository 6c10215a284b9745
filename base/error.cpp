/*
 * Turns an error's chain of messages into text, on one line or as a multi-line report, and builds
 * a two-message chain from an errno value.
 */
#include "base/error.hpp"

#include <cstdio>
#include <cstring>

namespace wendro::base {

std::string Error::to_string() const {
  std::string out;
  for (const auto& message : chain_) {
    if (!out.empty()) out += ": ";
    out += message;
  }
  return out;
}

Error errno_error(std::string what, int err) {
  Error error(std::strerror(err));
  // `std::move` selects the rvalue overload of `context`, which puts `what` in front of the
  // `strerror` text.
  return std::move(error).context(std::move(what));
}

std::string error_report(const Error& error) {
  std::string out = "Error: " + error.message() + "\n";
  const auto causes = error.causes();
  if (causes.empty()) return out;
  out += "\nCaused by:\n";
  if (causes.size() == 1) {
    out += "    " + causes.front() + "\n";
    return out;
  }
  for (std::size_t i = 0; i < causes.size(); ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "%5zu: ", i);
    out += number;
    out += causes[i];
    out += '\n';
  }
  return out;
}

}  // namespace wendro::base
