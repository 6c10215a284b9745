#pragma once

#include <memory>

#include "greeter/greeter_ui.hpp"
#include "greeter/login_conversation.hpp"

namespace wendro::greeter {

/// "Log in" clicked or Enter in the password entry: checks the name, makes the form
/// insensitive and runs the attempt on a worker thread, whose one outcome comes back to the
/// main loop. Main thread only.
void start_login(const std::shared_ptr<GreeterUi>& ui);

/// Applies the attempt's end to the form: success quits the main loop; a message re-enables
/// the form, shows it and clears the password; `closed` (the worker sent nothing) only
/// re-enables the form.
void apply_login_result(GreeterUi& ui, const LoginOutcome& outcome, bool closed);

}  // namespace wendro::greeter
