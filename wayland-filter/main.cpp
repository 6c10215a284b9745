/*
 * Sets the program name and passes on the arguments after argv[0], or none when argc is 0.
 */
#include <string>
#include <vector>

#include "base/log.hpp"
#include "wayland-filter/filter_main.hpp"

int main(int argc, char** argv) {
  wendro::base::set_program_name("wendro-wayland-filter");
  return wendro::wayland_filter::filter_main(
      std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
