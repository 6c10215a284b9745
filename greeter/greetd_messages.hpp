#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "greeter/secret_string.hpp"

namespace wendro::greeter {

/// The requests the greeter sends to greetd.
struct CreateSession {
  std::string username;
};
/// An answer to a prompt. `response` points at the caller's copy of the answer (the password)
/// so no further copy of it exists; none sends null.
struct PostAuthMessageResponse {
  std::optional<std::string_view> response;
};
struct StartSession {
  std::vector<std::string> cmd;
  std::vector<std::string> env;
};
struct CancelSession {};
using GreetdRequest = std::variant<CreateSession, PostAuthMessageResponse, StartSession,
                                   CancelSession>;

/// The replies greetd sends.
struct ResponseSuccess {
  bool operator==(const ResponseSuccess&) const = default;
};
struct ResponseError {
  std::string error_type;
  std::string description;
  bool operator==(const ResponseError&) const = default;
};
struct ResponseAuthMessage {
  std::string auth_message_type;
  std::string auth_message;
  bool operator==(const ResponseAuthMessage&) const = default;
};
using Response = std::variant<ResponseSuccess, ResponseError, ResponseAuthMessage>;

/// The request as compact JSON: "type" first, then its keys in their fixed order, standard
/// escapes, non-ASCII as UTF-8. The result may hold a password, hence the wiping buffer.
SecretString write_request(const GreetdRequest& request);

/// Reads one reply: an object whose "type" (anywhere in it) is "success", "error" or
/// "auth_message"; the variant's two keys are required strings that may not repeat; other keys
/// are ignored; only JSON white space may follow. The error says what broke the rules.
base::Result<Response> parse_response(std::string_view text);

/// The reply as it reads in messages: `Success`, `Error { error_type: "...", description:
/// "..." }`, `AuthMessage { auth_message_type: "...", auth_message: "..." }`, strings quoted
/// with backslash escapes.
std::string response_text(const Response& response);

/// A request as it may be shown: the type and its harmless keys; an answer's text is never
/// included.
std::string request_text(const GreetdRequest& request);

}  // namespace wendro::greeter
