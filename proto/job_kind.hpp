#pragma once

// The kind of a creation or change job, written and read by the same five names.

#include <array>
#include <string_view>
#include <utility>

#include "proto/record_reader.hpp"

namespace wendro::proto {

enum class JobKind { kCreate, kImprove, kRedesign, kChange, kRepair };

/// "create", "improve", "redesign", "change" or "repair".
std::string_view job_kind_name(JobKind kind);

}  // namespace wendro::proto

template <>
struct wendro::proto::json_read::EnumTraits<wendro::proto::JobKind> {
  static constexpr std::string_view kName = "JobKind";
  static constexpr std::array<std::pair<std::string_view, wendro::proto::JobKind>, 5> kNames{{
      {"create", wendro::proto::JobKind::kCreate},
      {"improve", wendro::proto::JobKind::kImprove},
      {"redesign", wendro::proto::JobKind::kRedesign},
      {"change", wendro::proto::JobKind::kChange},
      {"repair", wendro::proto::JobKind::kRepair},
  }};
};
