#pragma once

// The parameter records of the daemon's methods, read leniently from a request's `params`:
// unnamed keys are ignored, optional fields may be absent or null, defaulted fields take their
// default, and every record but RollbackParams may come as an array of its fields.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "proto/job_kind.hpp"
#include "proto/jsonrpc.hpp"
#include "proto/record_reader.hpp"

namespace wendro::proto {

/// `apps.launch`, `apps.sandbox`
struct LaunchParams {
  std::string id;
};

/// `apps.generate`
struct GenerateParams {
  std::string request;
};

/// `jobs.cancel`, `mutation.accept`, `mutation.reject`
struct JobParams {
  std::uint64_t id = 0;
};

/// `permissions.decide`
struct DecideParams {
  std::uint64_t id = 0;
  bool allow = false;
};

/// `net.fetch`
struct FetchParams {
  std::string url;
  std::string method = "GET";
  std::map<std::string, std::string> headers;  ///< sorted by name
  std::optional<std::string> body;
};

/// `apps.mutate`
struct MutateParams {
  std::optional<std::string> id;
  std::optional<std::string> token;
  JobKind kind = JobKind::kImprove;
  std::string text;
  std::optional<std::pair<std::int32_t, std::int32_t>> window;  ///< width, height
};

/// `apps.reset`, `apps.history`: an app by its id or by a window's host token.
struct AppRef {
  std::optional<std::string> id;
  std::optional<std::string> token;
};

/// `apps.rollback`: the AppRef fields from the same object, plus the commit.
struct RollbackParams {
  AppRef app;
  std::string commit;
};

/// One display mode.
struct Mode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double refresh = 0;
};

/// One display output as the display methods receive it.
struct OutputConfig {
  std::string name;
  bool enabled = false;
  std::optional<Mode> mode;
  double scale = 1;
  std::string transform;
};

/// Reads a method's params into its record, or -32602 "invalid params: {fault}".
/// Absent params are null and fail like any value of the wrong type.
template <class T>
RpcExpected<T> read_params(const nlohmann::json& params) {
  auto record = json_read::read_value<T>(params);
  if (!record) return rpc_error(kInvalidParams, "invalid params: " + record.error().message());
  return std::move(record).value();
}

}  // namespace wendro::proto

namespace wendro::proto::json_read {

template <>
struct RecordTraits<LaunchParams> {
  static constexpr std::string_view kName = "LaunchParams";
  static constexpr auto kFields = std::tuple{required("id", &LaunchParams::id)};
};

template <>
struct RecordTraits<GenerateParams> {
  static constexpr std::string_view kName = "GenerateParams";
  static constexpr auto kFields = std::tuple{required("request", &GenerateParams::request)};
};

template <>
struct RecordTraits<JobParams> {
  static constexpr std::string_view kName = "JobParams";
  static constexpr auto kFields = std::tuple{required("id", &JobParams::id)};
};

template <>
struct RecordTraits<DecideParams> {
  static constexpr std::string_view kName = "DecideParams";
  static constexpr auto kFields =
      std::tuple{required("id", &DecideParams::id), required("allow", &DecideParams::allow)};
};

template <>
struct RecordTraits<FetchParams> {
  static constexpr std::string_view kName = "FetchParams";
  static constexpr auto kFields = std::tuple{
      required("url", &FetchParams::url), defaulted("method", &FetchParams::method),
      defaulted("headers", &FetchParams::headers), defaulted("body", &FetchParams::body)};
};

template <>
struct RecordTraits<MutateParams> {
  static constexpr std::string_view kName = "MutateParams";
  static constexpr auto kFields = std::tuple{
      defaulted("id", &MutateParams::id), defaulted("token", &MutateParams::token),
      required("kind", &MutateParams::kind), defaulted("text", &MutateParams::text),
      defaulted("window", &MutateParams::window)};
};

template <>
struct RecordTraits<AppRef> {
  static constexpr std::string_view kName = "AppRef";
  static constexpr auto kFields =
      std::tuple{defaulted("id", &AppRef::id), defaulted("token", &AppRef::token)};
};

template <>
struct RecordTraits<RollbackParams> {
  static constexpr std::string_view kName = "RollbackParams";
  static constexpr auto kFields =
      std::tuple{flatten(&RollbackParams::app), required("commit", &RollbackParams::commit)};
};

template <>
struct RecordTraits<Mode> {
  static constexpr std::string_view kName = "Mode";
  static constexpr auto kFields =
      std::tuple{required("width", &Mode::width), required("height", &Mode::height),
                 required("refresh", &Mode::refresh)};
};

template <>
struct RecordTraits<OutputConfig> {
  static constexpr std::string_view kName = "OutputConfig";
  static constexpr auto kFields = std::tuple{
      required("name", &OutputConfig::name), required("enabled", &OutputConfig::enabled),
      optional("mode", &OutputConfig::mode), required("scale", &OutputConfig::scale),
      required("transform", &OutputConfig::transform)};
};

}  // namespace wendro::proto::json_read
