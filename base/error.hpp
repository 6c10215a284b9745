#pragma once

#include <string>
#include <utility>
#include <vector>

namespace wendro::base {

/// An error value: a chain of messages, outermost first. Each layer that passes an error up adds
/// what it was doing with `context`, so the printed chain reads from the step the user asked for
/// down to the system's own reason.
class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  /// Adds an outer message: "reading /x" over "No such file or directory".
  Error& context(std::string outer) & {
    chain_.insert(chain_.begin(), std::move(outer));
    return *this;
  }
  Error&& context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }

  const std::string& message() const { return chain_.front(); }
  /// The messages below the outermost one, outermost first.
  std::vector<std::string> causes() const { return {chain_.begin() + 1, chain_.end()}; }
  /// The innermost message: the system's own reason ("No space left on device") below what was
  /// being done, for a caller that words what was being done itself.
  const std::string& reason() const { return chain_.back(); }
  const std::vector<std::string>& chain() const { return chain_; }

  /// The whole chain joined by ": ", outermost first.
  std::string to_string() const;

 private:
  std::vector<std::string> chain_;
};

/// An error from the C library's errno: "{what}: {strerror(errno)}" as a two-message chain.
Error errno_error(std::string what, int err);

/// The report a stopping program writes to standard error:
/// "Error: {message}", then, when there are causes, an empty line, "Caused by:" and each cause
/// on its own line: indented by four spaces when there is one, numbered from 0 (right-aligned
/// in five columns, then ": ") when there are several. Ends with a newline.
std::string error_report(const Error& error);

}  // namespace wendro::base
