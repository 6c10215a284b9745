#pragma once

#include <string>
#include <vector>

namespace wendro::root_helper {

/// The whole program after its name: checks who runs it, reads the standard input of the verbs
/// that take a password, runs the verb. Writes "root-helper: {reason}" and returns 1 on any
/// refusal or failure, 0 on success.
int helper_main(std::vector<std::string> args);

}  // namespace wendro::root_helper
