#pragma once

#include <string_view>

namespace wendro::accounts {

/// An account name the system accepts for a new person: 1 to 31 bytes, starting with "_" or a
/// lower-case ASCII letter, then lower-case letters, digits, "_" or "-", and none of the names
/// the base system reserves ("bin", "sys", "root", "daemon", "nobody").
bool check_user_name(std::string_view name);

/// A computer name: 1 to 63 bytes of ASCII letters, digits and "-", not starting or ending
/// with "-".
bool check_computer_name(std::string_view name);

}  // namespace wendro::accounts
