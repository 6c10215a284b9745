/*
 * Runs the session actions (lock, log out, restart, shut down, suspend) and gathers what the power
 * panel shows about the user and the machine. Actions start a system command and report through
 * `done`: none when it started, or a text for the user when it could not. They don't wait for the
 * command's own result. Suspend is the one action that may call `done` later, from the main loop,
 * because it first waits for the lock. The queries do wait for their commands, with a limit of 10
 * s each.
 */
#include "shell/session.hpp"

#include <glib.h>

#include <cstdlib>
#include <thread>

#include "accounts/busctl.hpp"
#include "accounts/icon_lookup.hpp"
#include "accounts/passwd.hpp"
#include "accounts/text.hpp"
#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "base/log.hpp"
#include "shell/idle.hpp"

namespace wendro::shell {
namespace {

// The fallback is for an unset variable; one that is set but empty comes back empty.
std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

// A command that can't be started counts as a failure, just like a nonzero exit.
bool run_ok(std::vector<std::string> argv) {
  base::ChildSpec spec;
  spec.argv = std::move(argv);
  spec.out = base::Stdio::kNull;
  spec.err = base::Stdio::kNull;
  auto run = base::run_captured(spec, {}, std::chrono::seconds(10));
  return run && run->status.success();
}

std::optional<std::string> log_out() {
  // With the compositor's process id known, it is asked to exit, and that process is signalled
  // only if the request fails. Without the id, the user's processes named exactly `labwc` are
  // signalled instead.
  if (const char* pid = std::getenv("LABWC_PID")) {
    if (run_ok({"labwc", "--exit"})) {
      base::log_line("log out");
      return std::nullopt;
    }
    return spawn_detached("log out", {"kill", pid});
  }
  return spawn_detached("log out", {"pkill", "-u", env_or("USER", "nobody"), "-x", "labwc"});
}

}  // namespace

std::optional<std::string> spawn_detached(const std::string& action,
                                          std::vector<std::string> argv) {
  base::ChildSpec spec;
  spec.argv = std::move(argv);
  spec.out = base::Stdio::kNull;
  auto started = base::Child::spawn(spec);
  if (!started) return "couldn't " + action + ": " + started.error().to_string();
  base::log_line(action);
  // Something has to wait for the child, or it would stay a zombie after it exits. A detached
  // thread does so without blocking the caller, and its exit status is ignored.
  std::thread([child = std::move(started).value()]() mutable { (void)child.wait(); }).detach();
  return std::nullopt;
}

void run_session_action(const std::string& action,
                        std::function<void(std::optional<std::string>)> done) {
  if (action == "lock") {
    done(spawn_detached("lock the screen", {lock_command().text}));
  } else if (action == "logout") {
    done(log_out());
  } else if (action == "restart") {
    done(spawn_detached("restart", {"systemctl", "reboot"}));
  } else if (action == "shutdown") {
    done(spawn_detached("shut down", {"systemctl", "poweroff"}));
  } else if (action == "suspend") {
    // Suspend only once the lock shows, so that the screen comes back locked; a lock that
    // cannot start, or takes over 5 s, does not hold the suspend back.
    base::ChildSpec spec;
    spec.argv = {lock_command().text};
    spec.out = base::Stdio::kNull;
    auto lock = base::Child::spawn(spec);
    if (!lock) {
      done(spawn_detached("suspend", {"systemctl", "suspend"}));
      return;
    }
    base::log_line("lock the screen");
    struct Waiting {
      std::function<void(std::optional<std::string>)> done;
      bool finished = false;
    };
    // `done` is moved only here, after the branch above that still needs it. The child watch and
    // the timer each own a copy of `suspend`, and the copies share this one object, so `finished`
    // holds for both. If the lock command exits after 1 s, the suspend starts then, and the timer
    // at 5 s finds `finished` set and returns.
    auto waiting = std::make_shared<Waiting>(Waiting{std::move(done)});
    auto suspend = [waiting] {
      if (waiting->finished) return;
      waiting->finished = true;
      waiting->done(spawn_detached("suspend", {"systemctl", "suspend"}));
    };
    // The child watch reaps the process itself, so the `Child` has to give up the process id
    // first.
    const pid_t pid = lock->release();
    g_child_watch_add_full(
        G_PRIORITY_DEFAULT, pid,
        [](GPid child, gint, gpointer data) {
          g_spawn_close_pid(child);
          (*static_cast<std::function<void()>*>(data))();
        },
        new std::function<void()>(suspend),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    // The timer isn't cancelled when the lock command exits first; it still fires once, removes
    // itself and frees its copy.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 5000,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(suspend),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  } else {
    // `done` gets an answer for an unknown name too, so the caller can show it.
    done("unknown session action " + action);
  }
}

bool can_suspend() {
  // The command succeeds when it detects virtualization, so suspend isn't offered in a virtual
  // machine.
  if (run_ok({"systemd-detect-virt", "--quiet"})) return false;
  base::ChildSpec spec;
  spec.argv = {"busctl", "call", "org.freedesktop.login1", "/org/freedesktop/login1",
               "org.freedesktop.login1.Manager", "CanSuspend"};
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kNull;
  auto run = base::run_captured(spec, {}, std::chrono::seconds(10));
  if (!run) return false;
  // `busctl` prints the type before the value, and the trim removes the line end. Other answers,
  // such as "challenge" or "no", count as unable.
  return accounts::trim_unicode(run->out) == "s \"yes\"";
}

std::optional<std::string> picture_data_url(const std::string& path) {
  auto bytes = base::read_file(path);
  // Exactly 1 MiB still passes. Base64 turns 3 bytes into 4 characters, so the URL can reach about
  // 1.4 million characters.
  if (!bytes || bytes->empty() || bytes->size() > 1024 * 1024) return std::nullopt;
  // Only the first four bytes are looked at; whatever doesn't start like a PNG is labelled JPEG.
  const bool png = bytes->size() >= 4 && bytes->compare(0, 4, "\x89PNG") == 0;
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes->data()), bytes->size());
  std::string url = std::string("data:") + (png ? "image/png" : "image/jpeg") + ";base64," + encoded;
  g_free(encoded);
  return url;
}

nlohmann::json user_identity(const std::string& passwd_path, const std::string& icons_dir) {
  std::string name = env_or("USER", "");
  // The JSON library throws when it writes out a string that isn't valid UTF-8, so such a name is
  // treated as missing.
  if (!accounts::is_valid_utf8(name)) name.clear();
  auto passwd = base::read_file(passwd_path);
  const std::string real_name =
      passwd ? accounts::first_entry_full_name(*passwd, name) : name;
  std::optional<std::string> picture;
  // Without a name there is no icon to look up, and the picture stays null.
  if (!name.empty()) picture = picture_data_url(accounts::find_user_icon(icons_dir, name));
  return {{"name", name},
          {"real_name", real_name.empty() ? name : real_name},
          {"picture", picture ? nlohmann::json(*picture) : nlohmann::json(nullptr)}};
}

}  // namespace wendro::shell
