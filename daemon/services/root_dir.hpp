#pragma once

// One folder an app may work in (its files folder, or the Documents folder), and the way every
// file operation reaches inside it: a path is first resolved and checked (links inside the
// folder are followed, links out of it refused), then acted on only through a descriptor of
// the folder with no link followed on the way, so a link swapped in after the check cannot
// lead the operation out.

#include <string>
#include <string_view>

#include "base/unique_fd.hpp"
#include "proto/jsonrpc.hpp"

namespace wendro::daemon::services {

/// A path inside the root after resolving.
struct ResolvedPath {
  std::string normalized;  ///< the path as the app gave it, normalized
  std::string rel;         ///< the canonical path relative to the root ("" for the root)
  std::string abs;         ///< the canonical absolute path
};

class RootDir {
 public:
  /// Creates the folder (with its parents) and opens it.
  static proto::RpcExpected<RootDir> open(const std::string& path);

  const std::string& canonical() const { return canonical_; }

  /// Resolves `path`: it must exist, or (without `must_exist`) its parent folder must.
  proto::RpcExpected<ResolvedPath> resolve(std::string_view path, bool must_exist) const;

  /// Opens `rel` (canonical, relative to the root) with `flags`, following no link; a link met
  /// on the way is "{shown} is outside the allowed folder".
  proto::RpcExpected<base::UniqueFd> open_beneath(const std::string& rel, int flags,
                                                  unsigned mode, std::string_view shown) const;
  /// The folder that holds the resolved path, opened as a directory, and the last component.
  proto::RpcExpected<base::UniqueFd> open_parent(const ResolvedPath& path,
                                                 std::string& name) const;

  /// The message for a path that leads out of the root.
  static proto::RpcError outside(std::string_view normalized);

 private:
  RootDir(base::UniqueFd fd, std::string canonical)
      : fd_(std::move(fd)), canonical_(std::move(canonical)) {}

  base::UniqueFd fd_;
  std::string canonical_;
};

/// Tests turn openat2 off to run the component-by-component walk that kernels without it get.
void set_openat2_enabled(bool enabled);

}  // namespace wendro::daemon::services
