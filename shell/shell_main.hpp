#pragma once

namespace wendro::shell {

/// The whole program: start-up, then the GTK main loop. The exit status (0, 1, 3 or 75).
int shell_main(int argc, char** argv);

}  // namespace wendro::shell
