/*
 * Turns the environment's settings into a configured backend, and that into the one that serves.
 * The configured value is built once, while resolving checks the sign-in and the key again on each
 * call, so the automatic choice can move between backends without a rebuild. Questions about a
 * configured backend resolve it first and then go to the overloads for a serving one.
 */
#include "daemon/backends/backend_config.hpp"

#include <cstdlib>

#include "daemon/backends/text_util.hpp"

namespace wendro::daemon::backends {
namespace {

// Merges several lambdas into one callable, so std::visit picks by the type held; an alternative
// that no lambda accepts fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Deduces the base types from the braces, since lambda types can't be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

ClaudeCodeBackend claude_form(const std::string& data_dir, const std::string& model,
                              const std::string& effort) {
  // Filled by position, so the order must follow the struct's members. The program is looked up
  // here, when the configuration is built.
  return {find_claude_binary(), data_dir + "/claude", model, effort};
}

bool has_key(const ApiBackend& api) { return read_api_key(api.dir).has_value(); }

}  // namespace

Backend backend_from_env(const std::string& data_dir) {
  std::string model = env_text("WENDRO_MODEL").value_or(kDefaultModel);
  std::string effort = env_text("WENDRO_EFFORT").value_or(kDefaultEffort);
  // Compared exactly: "API", " api" and "auto" all mean the automatic choice.
  std::string choice = env_text("WENDRO_BACKEND").value_or("");
  if (choice == "api") return {ApiBackend{data_dir, model, effort}};
  if (choice == "claude-code") return {claude_form(data_dir, model, effort)};
  if (choice == "fake") return {FakeBackend{}};
  // Both candidates carry the same model and effort, so these settings hold whichever one is
  // resolved later.
  return {AutoBackend{ApiBackend{data_dir, model, effort}, claude_form(data_dir, model, effort)}};
}

ServingBackend resolve_backend(const Backend& backend) {
  return std::visit(Overloaded{
                        [](const ApiBackend& b) -> ServingBackend { return b; },
                        [](const ClaudeCodeBackend& b) -> ServingBackend { return b; },
                        [](const FakeBackend& b) -> ServingBackend { return b; },
                        [](const AutoBackend& b) -> ServingBackend {
                          // The sign-in is asked first, so a user with both a sign-in and a key is
                          // served by Claude Code.
                          if (claude_code_signed_in()) return b.claude;
                          if (has_key(b.api)) return b.api;
                          // With neither, Claude Code is still returned: the result is a backend
                          // to report on, not proof that it can serve.
                          return b.claude;
                        },
                    },
                    backend.form);
}

std::string backend_name(const ServingBackend& backend) {
  return std::visit(Overloaded{
                        [](const ApiBackend&) { return std::string("api"); },
                        [](const ClaudeCodeBackend&) { return std::string("claude-code"); },
                        [](const FakeBackend&) { return std::string("fake"); },
                    },
                    backend);
}

std::string backend_model(const ServingBackend& backend) {
  // One generic lambda serves all, so every serving backend needs a `model` member.
  return std::visit([](const auto& b) { return b.model; }, backend);
}

std::string backend_effort(const ServingBackend& backend) {
  // For the fake backend both lambdas match equally well, and the one that isn't a template wins,
  // giving "low".
  return std::visit(Overloaded{
                        [](const FakeBackend&) { return std::string("low"); },
                        [](const auto& b) { return b.effort; },
                    },
                    backend);
}

// Each of these three resolves anew. A caller whose name, model and effort must belong together
// should resolve once and ask the serving backend.
std::string backend_name(const Backend& backend) { return backend_name(resolve_backend(backend)); }
std::string backend_model(const Backend& backend) {
  return backend_model(resolve_backend(backend));
}
std::string backend_effort(const Backend& backend) {
  return backend_effort(resolve_backend(backend));
}

// For the automatic choice this is true exactly when one of the first two branches of
// `resolve_backend` would be taken; its last fallback counts as unavailable.
bool backend_available(const Backend& backend) {
  return std::visit(Overloaded{
                        [](const ApiBackend& b) { return has_key(b); },
                        [](const ClaudeCodeBackend&) { return claude_code_signed_in(); },
                        [](const FakeBackend&) { return true; },
                        [](const AutoBackend& b) {
                          return claude_code_signed_in() || has_key(b.api);
                        },
                    },
                    backend.form);
}

}  // namespace wendro::daemon::backends
