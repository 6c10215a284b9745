// root-helper: the privileged half of the system windows, started through pkexec.

#include <signal.h>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "root-helper/helper_main.hpp"

int main(int argc, char** argv) {
  wendro::base::set_program_name("root-helper");
  // A tool that exits before reading what we feed it must fail the write, not kill us.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  return wendro::root_helper::helper_main(args);
}
