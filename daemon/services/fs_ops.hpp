#pragma once

// The operations on an app's files folder and on the Documents folder.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "proto/client_limits.hpp"
#include "proto/jsonrpc.hpp"

namespace wendro::daemon::services {

inline constexpr std::uint64_t kMaxWholeFileBytes = proto::limits::kMaxWholeFileBytes;
inline constexpr std::uint64_t kMaxRangeBytes = 8388608;

/// The entries of a folder: folders first, then by lower-cased name. Hidden names and links
/// leading out (or nowhere) are left out.
proto::RpcResult fs_list(const std::string& root, const std::string& path);
/// {data, mime, size}; `encoding` "base64" or text.
proto::RpcResult fs_read(const std::string& root, const std::string& path,
                         const std::string& encoding);
/// {data (base64), offset, length, size, mime}: at most 8 MiB from `offset`.
proto::RpcResult fs_read_range(const std::string& root, const std::string& path,
                               std::uint64_t offset, std::optional<std::uint64_t> length);
proto::RpcResult fs_stat(const std::string& root, const std::string& path);
/// Replaces the file in one rename; its entry.
proto::RpcResult fs_write(const std::string& root, const std::string& path,
                          const std::string& data, const std::string& encoding);
proto::RpcResult fs_mkdir(const std::string& root, const std::string& path);
/// Never overwrites; the entry at the new place.
proto::RpcResult fs_rename(const std::string& root, const std::string& from,
                           const std::string& to);
/// Removes a file, or a folder with everything in it (links inside are removed, not
/// followed); the reply is true.
proto::RpcResult fs_delete(const std::string& root, const std::string& path);
/// The absolute path of an existing entry: {path}.
proto::RpcResult fs_resolve(const std::string& root, const std::string& path);

}  // namespace wendro::daemon::services
