#include <cstdio>

#include "base/error.hpp"
#include "greeter/greeter_window.hpp"

int main() {
  auto status = wendro::greeter::build_greeter_window(wendro::greeter::GreeterPaths::system());
  if (!status) {
    std::fputs(wendro::base::error_report(status.error()).c_str(), stderr);
    return 1;
  }
  return 0;
}
