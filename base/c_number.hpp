#pragma once

// Decimal numbers in the C form ("0.40", "87.5") whatever locale the process runs in. GTK sets
// the C library to the user's locale, whose decimal mark may be a comma; the tools the system
// reads and runs, and the texts it shows, keep the point.

#include <optional>
#include <string>
#include <string_view>

namespace wendro::base {

/// The whole of `text` read as a decimal floating-point number with a '.' mark: "0.40", "1e3",
/// "+87.5", "inf". No spaces, no hexadecimal form, nothing after the number; NaN is refused.
std::optional<double> read_c_double(std::string_view text);

/// `value` with exactly `decimals` digits after a '.', rounded as printf's "%.*f" rounds in
/// the C locale: 0.4 and 2 give "0.40".
std::string c_fixed(double value, int decimals);

}  // namespace wendro::base
