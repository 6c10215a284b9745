#pragma once

// What became of the rebuild of the user's changes on one stock version, kept in the app's
// repository as references to that stock commit. A stock update is done only when the user's
// version is on the `stock` branch; until then every synchronisation tries again, unless a mark
// says this stock version was already dealt with.

#include <git2.h>

#include <string>

#include "base/result.hpp"

namespace wendro::daemon::registry {

enum class RebuildMark {
  /// A rebuild job on this stock version came to an end the user was told of (its
  /// notification): it is not started again for the same stock version.
  kSettled,
  /// A rebuild on this stock version was refused and the user was told: a later refusal stays
  /// quiet.
  kTold,
};

/// True when the mark names `stock`; any failure reads as no mark.
bool has_rebuild_mark(git_repository* repo, RebuildMark mark, const git_oid& stock);

/// Points the mark at `stock`, replacing where it pointed before.
base::Status set_rebuild_mark(git_repository* repo, RebuildMark mark, const git_oid& stock);

/// Marks the current `stock` commit of the app in `app_folder` as settled: the change job's end
/// of a stock rebuild.
base::Status settle_stock_rebuild(const std::string& app_folder);

}  // namespace wendro::daemon::registry
