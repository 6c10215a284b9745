#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"

namespace wendro::daemon::backends {

/// The user's API key: the trimmed text of `api-key` in `folder` when it reads as UTF-8 and is
/// not blank, else `ANTHROPIC_API_KEY` (unchanged) when set, valid and not blank; else none.
/// A missing or unreadable file is not an error.
std::optional<std::string> read_api_key(const std::string& folder);

/// Stores a key (trimmed, no line end, mode 0600) through `api-key.tmp` renamed over `api-key`;
/// no key or a blank one removes `api-key` (a missing file counts as removed). Errors are the
/// system's own, unchanged.
base::Status write_api_key(const std::string& folder, const std::optional<std::string>& key);

/// The base address of the Messages API: `WENDRO_API_BASE` when set, valid and not empty,
/// else the public endpoint. "/v1/messages" is appended to it as it stands.
std::string api_base_url();

/// The public endpoint used without `WENDRO_API_BASE`.
inline constexpr const char* kDefaultApiBase = "https://api.anthropic.com";

}  // namespace wendro::daemon::backends
