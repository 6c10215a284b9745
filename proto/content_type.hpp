#pragma once

// The type of a file by its extension alone; contents are never looked at.

#include <string>
#include <string_view>

namespace wendro::proto {

/// The content type sent with a file: "text/html; charset=utf-8", "image/png", ... and
/// "application/octet-stream" for every other extension and for none.
std::string_view content_type_for_path(std::string_view path);

/// The bare MIME type: the text before the first ";", with white space trimmed.
std::string mime_essence(std::string_view content_type);

}  // namespace wendro::proto
