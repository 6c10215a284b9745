#include "greeter/testsupport/headless_compositor.hpp"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/file_io.hpp"

namespace wendro::greeter::testsupport {

std::string HeadlessCompositor::announce_display(const std::string& display_file,
                                                 const std::string& command) {
  return "echo \"$WAYLAND_DISPLAY\" > '" + display_file + ".part' && mv '" + display_file +
         ".part' '" + display_file + "' && exec " + command;
}

base::Result<HeadlessCompositor> HeadlessCompositor::start(std::vector<std::string> argv,
                                                           const std::string& display_file,
                                                           std::vector<std::string> env) {
  ::unlink(display_file.c_str());
  base::ChildSpec spec;
  spec.argv = std::move(argv);
  spec.env_overrides = {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                        "WLR_LIBINPUT_NO_DEVICES=1"};
  spec.env_overrides.insert(spec.env_overrides.end(), env.begin(), env.end());
  spec.own_process_group = true;
  spec.out = base::Stdio::kNull;
  spec.err = base::Stdio::kNull;
  WENDRO_TRY_ASSIGN(base::Child child, base::Child::spawn(spec));
  HeadlessCompositor compositor;
  compositor.child_.emplace(std::move(child));
  for (int i = 0; i < 300; ++i) {
    auto text = base::read_file(display_file);
    if (text && !text->empty()) {
      while (!text->empty() && text->back() == '\n') text->pop_back();
      compositor.display_ = *text;
      return compositor;
    }
    if (compositor.child_->try_wait()) return base::Error("the compositor ended at start-up");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return base::Error("the compositor's session never started");
}

}  // namespace wendro::greeter::testsupport
