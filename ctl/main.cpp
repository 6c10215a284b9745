/*
 * Names the program, then exits with ctl_main's result for the arguments after argv[0].
 */
#include <string>
#include <vector>

#include "base/log.hpp"
#include "ctl/ctl_main.hpp"

int main(int argc, char** argv) {
  wendro::base::set_program_name("wendroctl");
  return wendro::ctl::ctl_main(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
