/*
 * Holds plain structs for daemon replies and, for each one, a RecordTraits specialization that
 * ties JSON keys to the struct's members. The record reader works from kFields, so a new member
 * stays at its initial value until it is listed there too. The defaulted entries are the optionals
 * and AppInfo's two flags. The page_form overloads go the other way, from struct to JSON, and keep
 * their own list of keys.
 */
#pragma once

// The daemon's replies as the shell reads them, and the two that go on to the pages.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "proto/record_reader.hpp"

namespace wendro::shell {

struct LaunchResult {
  std::string id;
  std::uint32_t pid = 0;
};

struct GenerateResult {
  std::string app_id;
  bool existing = false;
  // An optional keeps a reply without a job apart from one whose job is numbered 0.
  std::optional<std::uint64_t> job;
};

struct HistoryEntry {
  std::string commit, short_id, summary, version;
  std::int64_t time = 0;
  bool current = false;
  std::optional<std::string> request;
};

struct BackendStatus {
  std::string backend, model;
  bool installed = false, logged_in = false;
  std::optional<std::string> plan, problem;
};

struct AppInfo {
  std::string id, name, version;
  std::optional<std::string> icon, description;
  std::string path;
  // Both keys are listed as defaulted, so these initializers are what stands when a reply leaves
  // them out.
  bool builtin = false, modified = false;
};

/// The launcher's form: icon and description only when present.
nlohmann::json page_form(const AppInfo& app);
/// The pages' form: plan and problem only when present.
nlohmann::json page_form(const BackendStatus& status);

}  // namespace wendro::shell

namespace wendro::proto::json_read {

template <> struct RecordTraits<shell::LaunchResult> {
  using R = shell::LaunchResult;
  static constexpr std::string_view kName = "LaunchResult";
  // A tuple because the entries differ in type: one points to a string member, the other to an
  // integer.
  static constexpr auto kFields = std::tuple{required("id", &R::id), required("pid", &R::pid)};
};
template <> struct RecordTraits<shell::GenerateResult> {
  using R = shell::GenerateResult;
  static constexpr std::string_view kName = "GenerateResult";
  static constexpr auto kFields = std::tuple{required("app_id", &R::app_id),
                                             required("existing", &R::existing),
                                             defaulted("job", &R::job)};
};
template <> struct RecordTraits<shell::HistoryEntry> {
  using R = shell::HistoryEntry;
  static constexpr std::string_view kName = "HistoryEntry";
  // The key "short" fills short_id, since short is a keyword and can't name a member.
  static constexpr auto kFields = std::tuple{
      required("commit", &R::commit), required("short", &R::short_id),
      required("summary", &R::summary), required("version", &R::version),
      required("time", &R::time), required("current", &R::current),
      defaulted("request", &R::request)};
};
template <> struct RecordTraits<shell::BackendStatus> {
  using R = shell::BackendStatus;
  static constexpr std::string_view kName = "BackendStatus";
  static constexpr auto kFields = std::tuple{
      required("backend", &R::backend), required("model", &R::model),
      required("installed", &R::installed), required("logged_in", &R::logged_in),
      defaulted("plan", &R::plan), defaulted("problem", &R::problem)};
};
template <> struct RecordTraits<shell::AppInfo> {
  using R = shell::AppInfo;
  static constexpr std::string_view kName = "AppInfo";
  static constexpr auto kFields = std::tuple{
      required("id", &R::id), required("name", &R::name), required("version", &R::version),
      defaulted("icon", &R::icon), defaulted("description", &R::description),
      required("path", &R::path), defaulted("builtin", &R::builtin),
      defaulted("modified", &R::modified)};
};

}  // namespace wendro::proto::json_read
