#include "greeter/login_conversation.hpp"

#include "accounts/text.hpp"
#include "greeter/greetd_client.hpp"
#include "greeter/users.hpp"

namespace wendro::greeter {
namespace {

/// Ends the attempt on greetd's side; its reply or failure changes nothing for the user.
void cancel(GreetdConnection& connection) {
  (void)greetd_roundtrip(connection, CancelSession{});
}

}  // namespace

std::optional<LoginInputs> make_login_inputs(std::string_view user_text,
                                             std::string_view password_text,
                                             const std::vector<SessionEntry>& sessions,
                                             int active) {
  auto name = accounts::trim_unicode(user_text);
  if (name.empty()) return std::nullopt;
  LoginInputs inputs;
  inputs.login_name = std::string(name);
  inputs.password.text().reserve(password_text.size());
  inputs.password.text().assign(password_text);
  std::size_t index = active < 0 ? 0 : static_cast<std::size_t>(active);
  if (index < sessions.size()) inputs.command = sessions[index].cmd;
  return inputs;
}

LoginOutcome login_conversation(const std::string& login_name, const SecretString& password,
                                const std::vector<std::string>& command) {
  auto connected = greetd_connect();
  if (!connected) return connected.error().to_string();
  // The connection closes when this returns, however the attempt ended.
  GreetdConnection connection = std::move(*connected);

  auto reply = greetd_roundtrip(connection, CreateSession{login_name});
  if (!reply) return reply.error().to_string();

  bool password_sent = false;
  for (;;) {
    if (auto* prompt = std::get_if<ResponseAuthMessage>(&*reply)) {
      if (prompt->auth_message_type == "secret" || prompt->auth_message_type == "visible") {
        if (password_sent) {
          cancel(connection);
          return "This account needs more than a password (" +
                 std::string(accounts::trim_unicode(prompt->auth_message)) + ").";
        }
        password_sent = true;
        reply = greetd_roundtrip(connection, PostAuthMessageResponse{password.view()});
      } else {
        // Information and error prompts are acknowledged without text and not shown.
        reply = greetd_roundtrip(connection, PostAuthMessageResponse{std::nullopt});
      }
      if (!reply) return reply.error().to_string();
      continue;
    }
    if (auto* error = std::get_if<ResponseError>(&*reply)) {
      cancel(connection);
      if (error->error_type == "auth_error") return std::string("Wrong username or password.");
      return error->description;
    }
    break;  // success
  }

  auto started = greetd_roundtrip(connection, StartSession{command, kSessionEnv});
  if (!started) return started.error().to_string();
  if (std::holds_alternative<ResponseSuccess>(*started)) {
    save_last_user(login_name);
    return std::nullopt;
  }
  if (auto* error = std::get_if<ResponseError>(&*started)) {
    cancel(connection);
    return error->description;
  }
  return "unexpected answer from greetd: " + response_text(*started);
}

}  // namespace wendro::greeter
