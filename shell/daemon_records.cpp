/*
 * Writes two daemon records back out as JSON objects for the pages. Plain members are written
 * whatever they hold, while an empty std::optional adds no key, so a page tests for a missing key
 * and not for null.
 */
#include "shell/daemon_records.hpp"

namespace wendro::shell {

nlohmann::json page_form(const AppInfo& app) {
  nlohmann::json out;
  out["id"] = app.id;
  out["name"] = app.name;
  out["version"] = app.version;
  if (app.icon) out["icon"] = *app.icon;
  if (app.description) out["description"] = *app.description;
  out["path"] = app.path;
  out["builtin"] = app.builtin;
  out["modified"] = app.modified;
  return out;
}

nlohmann::json page_form(const BackendStatus& status) {
  nlohmann::json out = {{"backend", status.backend},
                        {"model", status.model},
                        {"installed", status.installed},
                        {"logged_in", status.logged_in}};
  if (status.plan) out["plan"] = *status.plan;
  if (status.problem) out["problem"] = *status.problem;
  return out;
}

}  // namespace wendro::shell
