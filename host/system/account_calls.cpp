/*
 * Changes accounts by two routes: blocking busctl calls to AccountsService, and a root helper
 * whose messages are consumed on the main loop. Blocking work goes through run_account_call, which
 * gives it a detached thread and posts the outcome back. Both asynchronous routes end in the
 * caller's `done` on the main loop, so the default main context has to be running for an outcome
 * to arrive. Error texts are reduced to one reason on the way, with tool prefixes removed.
 */
#include "host/system/account_calls.hpp"

#include <glib.h>
#include <string.h>

#include <memory>
#include <system_error>
#include <thread>

#include "accounts/text.hpp"
#include "base/child_process.hpp"
#include "host/system/root_helper_client.hpp"

namespace wendro::host::system {
namespace {

constexpr const char* kAccounts = "org.freedesktop.Accounts";
constexpr const char* kAccountsPath = "/org/freedesktop/Accounts";

// The prefix must not be empty: an empty one matches every text and erases nothing, so the loop
// would not end.
std::string strip_all(std::string text, std::string_view prefix) {
  while (std::string_view(text).substr(0, prefix.size()) == prefix) text.erase(0, prefix.size());
  return text;
}

/// Hands a value to a function on the default main context.
void on_main_loop(std::function<void()> call) {
  // GLib lets any thread add a source, which is how a worker reaches the main loop. The source
  // owns the heap copy of the call: G_SOURCE_REMOVE limits it to one run, and the destroy function
  // then deletes it.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](void* data) -> int {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(call)),
      [](void* data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

std::string busctl_failure_message(std::string_view stderr_text) {
  std::string text(accounts::trim_unicode(accounts::lossy_utf8(stderr_text)));
  // Searched anywhere in the text, because busctl puts "Call failed: " and sometimes more in front
  // of these phrases.
  if (text.find("Authentication is required") != std::string::npos ||
      text.find("Not authorized") != std::string::npos) {
    return "That needs an administrator's password, and the password prompt was cancelled or "
           "couldn't be shown.";
  }
  return strip_all(std::move(text), "Call failed: ");
}

base::Result<std::string> busctl_call(const std::string& bus, const std::string& object,
                                      const std::string& interface, const std::string& method,
                                      const std::string& signature, const std::string& value) {
  base::ChildSpec spec;
  // Each text is an argument of its own with no shell between, so a name like "Robert B" stays one
  // value.
  spec.argv = {"busctl",  "--system", "--allow-interactive-authorization=yes",
               "call",    bus,        object,
               interface, method,     signature,
               value};
  spec.in = base::Stdio::kNull;
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kPipe;
  auto run = base::run_captured(std::move(spec));
  if (!run) {
    // The last cause is the most specific one: a missing program reads "couldn't run busctl: No
    // such file or directory".
    auto causes = run.error().causes();
    std::string reason = causes.empty() ? run.error().message() : causes.back();
    return base::Error("couldn't run busctl: " + reason);
  }
  if (run->status.success()) return accounts::lossy_utf8(run->out);
  return base::Error(busctl_failure_message(run->err));
}

JobOutcome set_account_property(const std::string& user, const std::string& method,
                                const std::string& value) {
  WENDRO_TRY_ASSIGN(std::string reply,
                    busctl_call(kAccounts, kAccountsPath, kAccounts, "FindUserByName", "s", user));
  // The reply has the form `o "/path"`; the quoted part is the object the setter is called on.
  auto object = accounts::first_quoted(reply);
  if (!object) return base::Error("AccountsService doesn't know " + user);
  WENDRO_TRY(busctl_call(kAccounts, *object, "org.freedesktop.Accounts.User", method, "s", value));
  return {};
}

void wipe_secret(std::string& secret) {
  // Must come before clear(), which sets size() to 0; unlike memset, explicit_bzero is not
  // optimised away.
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

std::string strip_helper_prefix(std::string message) {
  return strip_all(std::move(message), "root-helper: ");
}

void run_helper_job(const std::vector<std::string>& args, std::optional<std::string> input,
                    JobDone done) {
  auto stream = run_root_helper(args, std::move(input));
  if (!stream) {
    auto causes = stream.error().causes();
    std::string reason = causes.empty() ? stream.error().message() : causes.back();
    JobOutcome failed = base::Error("couldn't run pkexec: " + reason);
    // Posted rather than called directly, so `done` never runs before run_helper_job returns.
    on_main_loop([done, failed] { done(failed); });
    return;
  }
  // Shared because the callback goes on collecting lines after this function has returned.
  auto output = std::make_shared<std::string>();
  MessageStream::consume_on_main_loop(
      *stream, [output, done](const std::optional<RootHelperMessage>& message) {
        // No message means the stream ended without an exit code. Every branch that calls `done`
        // returns false, and only a line returns true to wait for more.
        if (!message) {
          done(base::Error("the job vanished"));
          return false;
        }
        if (auto* line = std::get_if<HelperLine>(&*message)) {
          *output += line->text + "\n";
          return true;
        }
        int code = std::get<HelperExit>(*message).code;
        if (code == 0) {
          done({});
        } else {
          done(base::Error(strip_helper_prefix(root_helper_error(code, *output))));
        }
        return false;
      });
}

void run_account_call(std::function<JobOutcome()> work, JobDone done) {
  try {
    // The thread is detached, so it owns all it uses. `done` is copied, not moved, because the
    // handler below still needs it if the thread can't start.
    std::thread([work = std::move(work), done]() mutable {
      std::optional<JobOutcome> outcome;
      try {
        outcome = work();
      } catch (...) {
        // An outcome that never came is reported, never lost.
      }
      JobOutcome result = outcome ? std::move(*outcome) : JobOutcome(base::Error("failed"));
      on_main_loop([done, result] { done(result); });
    }).detach();
  } catch (const std::system_error& error) {
    JobOutcome failed = base::Error(std::string("couldn't start a worker thread: ") + error.what());
    on_main_loop([done, failed] { done(failed); });
  }
}

}  // namespace wendro::host::system
