#pragma once

namespace wendro::shell {

/// Whether Shift is held at start-up: a 1-pixel overlay surface takes the keyboard, and the
/// modifier state is read once it has focus (at most about 850 ms).
bool check_shift_held();

}  // namespace wendro::shell
