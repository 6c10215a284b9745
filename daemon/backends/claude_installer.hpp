#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wendro::daemon::backends {

/// Where the vendor's installer script is downloaded from without `WENDRO_CLAUDE_INSTALLER`.
inline constexpr const char* kDefaultInstallerUrl = "https://claude.ai/install.sh";

/// The installer address: `WENDRO_CLAUDE_INSTALLER` when set, valid and not empty, else the
/// vendor's published script.
std::string claude_installer_url();

/// Downloads the installer script over HTTPS only (curl from an argument list, into a private
/// temporary file) and runs it with bash once the download succeeded, both within the
/// installer's limit. None once `claude` is found afterwards; else the user's failure message
/// ("couldn't run the installer: ...", "installing Claude Code timed out", "installing Claude
/// Code failed: {tail}").
std::optional<std::string> install_claude_code(const std::string& url);

/// The last three meaningful lines of a program's output for a failure message: each line
/// trimmed, empty ones and sign-in addresses ("https://...") dropped, joined with " / ".
std::string output_tail(std::string_view text);

}  // namespace wendro::daemon::backends
