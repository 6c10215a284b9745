#pragma once

#include <string>

namespace wendro::daemon::services {

/// A few lines on what an app has saved in its data folder (keys, SQL tables with their row
/// counts, private files, old local storage), for a model that changes the app. Never fails.
std::string storage_summary(const std::string& data_dir);

}  // namespace wendro::daemon::services
