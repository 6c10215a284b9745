#include "greeter/testsupport/headless_compositor.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <chrono>
#include <set>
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

bool picture_has_detail(const std::string& png_path) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png_path.c_str(), nullptr);
  if (!pixbuf) return false;
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
  std::set<unsigned> colours;
  for (int y = 0; y < height && colours.size() < 16; y += 7) {
    for (int x = 0; x < width && colours.size() < 16; x += 7) {
      const guchar* p = pixels + y * stride + x * channels;
      colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
    }
  }
  g_object_unref(pixbuf);
  return colours.size() >= 16;
}

}  // namespace wendro::greeter::testsupport
