#pragma once

#include <string>

namespace wendro::daemon::backends {

/// Why a model round failed. `detail` is the carried text of the forms that have one.
struct ModelError {
  enum class Kind { kNotInstalled, kNotSignedIn, kNoApiKey, kKeyRefused, kUsageLimit, kCancelled,
                    kOther };
  Kind kind = Kind::kOther;
  std::string detail;

  static ModelError not_installed() { return {Kind::kNotInstalled, {}}; }
  static ModelError not_signed_in(std::string d) { return {Kind::kNotSignedIn, std::move(d)}; }
  static ModelError no_api_key() { return {Kind::kNoApiKey, {}}; }
  static ModelError key_refused(std::string d) { return {Kind::kKeyRefused, std::move(d)}; }
  static ModelError usage_limit(std::string d) { return {Kind::kUsageLimit, std::move(d)}; }
  static ModelError cancelled() { return {Kind::kCancelled, {}}; }
  static ModelError other(std::string text) { return {Kind::kOther, std::move(text)}; }

  bool operator==(const ModelError&) const = default;
};

/// The sentence users see for a model error, in job messages and in backend status.
std::string backend_problem_text(const ModelError& error);

}  // namespace wendro::daemon::backends
