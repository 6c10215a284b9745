#include "ctl/command_table.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "ctl/api_key_prompt.hpp"
#include "ctl/integer_arg.hpp"
#include "ctl/sandbox_exec.hpp"
#include "proto/jsonrpc.hpp"
#include "proto/unicode.hpp"

namespace wendro::ctl {
namespace {

using nlohmann::json;

/// The arguments of one command, read by position.
class Args {
 public:
  Args(std::string command, std::vector<std::string> rest)
      : command_(std::move(command)), rest_(std::move(rest)) {}

  const std::string& command() const { return command_; }
  const std::vector<std::string>& rest() const { return rest_; }

  /// The argument at `index` as a JSON string. Params carry text, so a word that is not UTF-8
  /// is refused here rather than sent altered.
  base::Result<std::string> text(std::size_t index) const {
    if (index >= rest_.size()) return base::Error(command_ + ": missing argument");
    WENDRO_TRY(check_text(rest_[index]));
    return rest_[index];
  }

  /// The argument at `index`, or null when it is missing.
  base::Result<json> text_or_null(std::size_t index) const {
    if (index >= rest_.size()) return json(nullptr);
    WENDRO_TRY(check_text(rest_[index]));
    return json(rest_[index]);
  }

  base::Result<std::uint64_t> id(std::size_t index) const {
    WENDRO_TRY_ASSIGN(std::string word, text(index));
    return parse_u64(word);
  }

  /// The arguments from `from` on, joined with single spaces ("" when there are none).
  base::Result<std::string> joined(std::size_t from) const {
    std::string out;
    for (std::size_t i = from; i < rest_.size(); ++i) {
      WENDRO_TRY(check_text(rest_[i]));
      if (i > from) out += ' ';
      out += rest_[i];
    }
    return out;
  }

 private:
  base::Status check_text(const std::string& word) const {
    if (!proto::is_valid_utf8(word))
      return base::Error(command_ + ": an argument is not valid UTF-8");
    return {};
  }

  std::string command_;
  std::vector<std::string> rest_;
};

Plan call(std::string method, json params = nullptr) {
  Plan plan;
  plan.method = std::move(method);
  plan.params = std::move(params);
  return plan;
}

base::Result<Plan> install_deb(const Args& args) {
  WENDRO_TRY_ASSIGN(std::string typed, args.text(0));
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(typed.c_str(), nullptr), &::free);
  if (!resolved) {
    return base::Error(proto::os_error_text(errno)).context("no file " + typed);
  }
  std::string canonical = resolved.get();
  if (!proto::is_valid_utf8(canonical)) {
    return base::Error("the full path of " + typed + " is not valid UTF-8, so it can't be sent");
  }
  return call("packages.install_deb", json{{"path", std::move(canonical)}});
}

base::Result<Plan> api_key(const Args& args, const PlanInputs& inputs) {
  WENDRO_TRY_ASSIGN(std::string word, args.text(0));
  if (word == "clear") return call("backend.api_key", json{{"key", nullptr}});
  if (word != "set") return base::Error("api-key: expected set or clear, not " + word);
  WENDRO_TRY_ASSIGN(std::string key, read_api_key(inputs.in, inputs.err));
  return call("backend.api_key", json{{"key", std::move(key)}});
}

base::Result<Plan> sandbox(const Args& args) {
  WENDRO_TRY_ASSIGN(std::string id, args.text(0));
  std::vector<std::string> command = skip_separator({args.rest().begin() + 1, args.rest().end()});
  if (command.empty()) return base::Error("usage: wendroctl sandbox <id> -- <cmd…>");
  Plan plan = call("apps.sandbox", json{{"id", std::move(id)}});
  plan.kind = Plan::Kind::kSandbox;
  plan.command = std::move(command);
  return plan;
}

using Builder = std::function<base::Result<Plan>(const Args&, const PlanInputs&)>;

/// A command whose params are one text argument under `key`.
Builder one_text(std::string method, std::string key) {
  return [method, key](const Args& args, const PlanInputs&) -> base::Result<Plan> {
    WENDRO_TRY_ASSIGN(std::string value, args.text(0));
    return call(method, json{{key, std::move(value)}});
  };
}

/// A command whose params are one job id.
Builder one_job(std::string method) {
  return [method](const Args& args, const PlanInputs&) -> base::Result<Plan> {
    WENDRO_TRY_ASSIGN(std::uint64_t id, args.id(0));
    return call(method, json{{"id", id}});
  };
}

Builder no_params(std::string method) {
  return [method](const Args&, const PlanInputs&) -> base::Result<Plan> { return call(method); };
}

Builder decide(bool allow) {
  return [allow](const Args& args, const PlanInputs&) -> base::Result<Plan> {
    WENDRO_TRY_ASSIGN(std::uint64_t id, args.id(0));
    return call("permissions.decide", json{{"id", id}, {"allow", allow}});
  };
}

const std::map<std::string, Builder, std::less<>>& command_table() {
  static const auto* table = new std::map<std::string, Builder, std::less<>>{
      {"ping", no_params("ping")},
      {"apps", no_params("apps.list")},
      {"jobs", no_params("jobs.list")},
      {"status", no_params("backend.status")},
      {"usage", no_params("usage.get")},
      {"users", no_params("users.open")},
      {"updates", no_params("packages.updates")},
      {"sync-stock", no_params("apps.sync_stock")},
      {"claude-setup", no_params("settings.claude_setup")},
      {"launch", one_text("apps.launch", "id")},
      {"run",
       [](const Args& args, const PlanInputs&) -> base::Result<Plan> {
         WENDRO_TRY_ASSIGN(std::string request, args.joined(0));
         return call("apps.generate", json{{"request", std::move(request)}});
       }},
      {"mutate",
       [](const Args& args, const PlanInputs&) -> base::Result<Plan> {
         WENDRO_TRY_ASSIGN(std::string id, args.text(0));
         WENDRO_TRY_ASSIGN(std::string kind, args.text(1));
         WENDRO_TRY_ASSIGN(std::string text, args.joined(2));
         return call("apps.mutate", json{{"id", id}, {"kind", kind}, {"text", text}});
       }},
      {"accept", one_job("mutation.accept")},
      {"reject", one_job("mutation.reject")},
      {"cancel", one_job("jobs.cancel")},
      {"history", one_text("apps.history", "id")},
      {"rollback",
       [](const Args& args, const PlanInputs&) -> base::Result<Plan> {
         WENDRO_TRY_ASSIGN(std::string id, args.text(0));
         WENDRO_TRY_ASSIGN(std::string commit, args.text(1));
         return call("apps.rollback", json{{"id", id}, {"commit", commit}});
       }},
      {"reset", one_text("apps.reset", "id")},
      {"allow", decide(true)},
      {"deny", decide(false)},
      {"notify",
       [](const Args& args, const PlanInputs&) -> base::Result<Plan> {
         WENDRO_TRY_ASSIGN(std::string title, args.text(0));
         WENDRO_TRY_ASSIGN(json body, args.text_or_null(1));
         return call("notify", json{{"title", title}, {"body", body}});
       }},
      {"session",
       [](const Args& args, const PlanInputs&) -> base::Result<Plan> {
         WENDRO_TRY_ASSIGN(std::string cmd, args.text(0));
         WENDRO_TRY_ASSIGN(json arg, args.text_or_null(1));
         return call("session.command", json{{"cmd", cmd}, {"arg", arg}});
       }},
      {"open-url",
       [](const Args& args, const PlanInputs&) -> base::Result<Plan> {
         WENDRO_TRY_ASSIGN(json url, args.text_or_null(0));
         return call("browser.open", json{{"url", url}});
       }},
      {"install-deb", [](const Args& args, const PlanInputs&) { return install_deb(args); }},
      {"claude-code", one_text("settings.claude_code", "code")},
      {"api-key", api_key},
      {"sandbox", [](const Args& args, const PlanInputs&) { return sandbox(args); }},
      {"watch",
       [](const Args&, const PlanInputs&) -> base::Result<Plan> {
         Plan plan = call("events.subscribe");
         plan.kind = Plan::Kind::kWatch;
         return plan;
       }},
  };
  return *table;
}

}  // namespace

base::Result<Plan> plan_command(const std::vector<std::string>& args, const PlanInputs& inputs) {
  const std::string command = args.empty() ? "help" : args.front();
  // Claude Code's sign-in runs its browser program with the address as the only argument, so
  // an address comes before any command word.
  if (command.starts_with("https://")) {
    if (!proto::is_valid_utf8(command))
      return base::Error("the sign-in address is not valid UTF-8");
    return call("browser.open", json{{"url", command}});
  }
  const auto& table = command_table();
  const auto row = table.find(command);
  if (row == table.end()) return base::Error(std::string(kUsage));
  return row->second(Args(command, {args.begin() + (args.empty() ? 0 : 1), args.end()}), inputs);
}

}  // namespace wendro::ctl
