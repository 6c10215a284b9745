/*
 * Looks a kind up in its name table; an unlisted value becomes "create".
 */
#include "proto/job_kind.hpp"

namespace wendro::proto {

std::string_view job_kind_name(JobKind kind) {
  for (const auto& [name, value] : json_read::EnumTraits<JobKind>::kNames) {
    if (value == kind) return name;
  }
  return "create";
}

}  // namespace wendro::proto
