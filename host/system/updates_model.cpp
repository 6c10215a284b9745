/*
 * Turns update state into the texts the updates window shows: summary, button label, progress line
 * and closing note. Apart from reading one folder's modification time, the functions work only on
 * their arguments and need no widgets. Several results are Pango markup, so text from outside is
 * escaped before it is put in.
 */
#include "host/system/updates_model.hpp"

#include <sys/stat.h>
#include <time.h>

#include "accounts/text.hpp"
#include "host/system/markup.hpp"
#include "host/system/root_helper_client.hpp"

namespace wendro::host::system {

std::string last_checked_text(const std::string& apt_lists) {
  struct stat info {};
  if (::stat(apt_lists.c_str(), &info) != 0) return "Not checked yet.";
  struct tm local {};
  if (!::localtime_r(&info.st_mtime, &local)) return "Not checked yet.";
  char buffer[128];
  // `%e` pads one-digit days with a space, so " 5 March, 09:07" is trimmed to give "Last checked 5
  // March, 09:07." The time is local.
  std::size_t n = ::strftime(buffer, sizeof buffer, "%e %B, %H:%M", &local);
  if (n == 0) return "Not checked yet.";
  return "Last checked " + std::string(accounts::trim_unicode(std::string_view(buffer, n))) + ".";
}

std::string updates_summary_markup(std::size_t count, const std::string& last_checked,
                                   const std::optional<std::string>& note, bool restart_needed) {
  std::string summary;
  if (count == 0) {
    summary = "<b>Your software is up to date.</b>";
  } else if (count == 1) {
    summary = "<b>1 update is ready to install.</b>";
  } else {
    summary = "<b>" + std::to_string(count) + " updates are ready to install.</b>";
  }
  std::string markup = summary + "\n<span alpha='60%'>" + escape_markup(last_checked) + "</span>";
  // Unlike `last_checked`, the note is inserted as it stands, because it may carry its own span.
  // Callers must pass finished markup with any outside text already escaped.
  if (note) markup += "\n" + *note;
  if (restart_needed) markup += "\n<b>Restart the computer to finish installing updates.</b>";
  return markup;
}

std::string install_button_label(std::size_t count) {
  // Zero also gets the singular.
  return count < 2 ? "Install update" : "Install updates";
}

std::string update_running_markup(const std::string& verb) {
  return std::string("<b>") +
         (verb == "apt-update" ? "Checking for updates…" : "Installing updates…") +
         "</b>\n<span alpha='60%'>Enter your password when asked.</span>";
}

std::optional<std::string> update_finish_note(int code, const std::string& output,
                                              const std::string& verb) {
  // Any non-zero code is a failure, including the -1 the window passes when the helper could not
  // be started.
  if (code != 0) {
    return "<span foreground='#ff6b81'>Couldn't " +
           std::string(verb == "apt-update" ? "check" : "install") + ": " +
           escape_markup(root_helper_error(code, output)) + "</span>";
  }
  // A successful check returns no note.
  if (verb == "apt-upgrade") return "Updates installed.";
  return std::nullopt;
}

}  // namespace wendro::host::system
