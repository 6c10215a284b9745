#pragma once

// Which file a `wendro:` URL path names inside a served folder (an app package, the SDK, the
// shell's pages). Only regular files that stay inside the folder after every symbolic link is
// resolved are ever named; no file is read.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wendro::proto {

/// Decodes "%XX" escapes (either case); every other character stays as it is ("+" too).
/// None when a "%" lacks two hexadecimal digits, or the result is not UTF-8 or holds a NUL.
std::optional<std::string> percent_decode(std::string_view text);

/// The file a URL path names inside `base`: cut at the first "?" or "#", percent-decoded,
/// leading "/" removed ("index.html" when nothing is left), refused unless it is a plain
/// relative path, joined to the canonical base and made canonical (so it must exist); a folder
/// gives its "index.html". None unless the result lies inside the canonical base and is a
/// regular file.
std::optional<std::filesystem::path> resolve_package_file(const std::filesystem::path& base,
                                                          std::string_view url_path);

}  // namespace wendro::proto
