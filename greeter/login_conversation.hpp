#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "greeter/secret_string.hpp"
#include "greeter/sessions.hpp"

namespace wendro::greeter {

/// The session environment handed to greetd with every session command.
inline const std::vector<std::string> kSessionEnv = {"XDG_SESSION_TYPE=wayland",
                                                     "XDG_SESSION_DESKTOP=wendroshell"};

/// What one log-in attempt carries to the worker. The password is wiped when this is dropped.
struct LoginInputs {
  std::string login_name;  ///< trimmed
  SecretString password;   ///< as typed, possibly empty
  std::vector<std::string> command;
};

/// The inputs of an attempt from the form: the user text trimmed (none when nothing is left),
/// the password as typed, and a copy of the command of session `active` (no active item counts
/// as 0; an index past the list gives an empty command).
std::optional<LoginInputs> make_login_inputs(std::string_view user_text,
                                             std::string_view password_text,
                                             const std::vector<SessionEntry>& sessions,
                                             int active);

/// The end of an attempt: success (none) or a message for the user.
using LoginOutcome = std::optional<std::string>;

/// One whole exchange with greetd, blocking: create the session, answer the first password
/// prompt with the password and other prompts with null, refuse a second password prompt,
/// start the session. On success the login name is saved as the last user.
LoginOutcome login_conversation(const std::string& login_name, const SecretString& password,
                                const std::vector<std::string>& command);

}  // namespace wendro::greeter
