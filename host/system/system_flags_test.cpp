// wendro-host itself in each system mode, each under a headless cage of its own, with fakes of
// the tools it probes and a picture taken of what it shows.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "testing/test_env.hpp"

namespace wendro::host::system {
namespace {

std::set<std::string> sockets(const std::string& dir) {
  std::set<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name.starts_with("wayland-") && !name.ends_with(".lock")) names.insert(name);
  }
  return names;
}

bool has_detail(const std::string& png) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (!pixbuf) return false;
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
  std::set<unsigned> colours;
  for (int y = 0; y < height; y += 5) {
    for (int x = 0; x < width; x += 5) {
      const guchar* p = pixels + y * stride + x * channels;
      colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
    }
  }
  g_object_unref(pixbuf);
  return colours.size() >= 8;
}

TEST(SystemFlags, EachModeShowsItsWindow) {
  const std::string host = testing::program("wendro-host");
  if (!std::filesystem::exists(host)) GTEST_SKIP() << "wendro-host is not part of this build";
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_directories(dir / "pkg/DEBIAN");
  auto tool = [&](const std::string& name, const std::string& body) {
    ASSERT_TRUE(
        base::write_file_atomic(dir / "bin/" + name, "#!/bin/sh\n" + body + "\n", 0755).ok());
  };
  tool("apt", "echo 'bash/stable 5.2.15-2+b3 amd64 [upgradable from: 5.2.15-2]'");
  tool("lsblk",
       "case \"$1\" in -J) echo '{\"blockdevices\":[{\"name\":\"vdb\",\"size\":64023257088,"
       "\"type\":\"disk\",\"ro\":false}]}';; esac");
  tool("findmnt", "exit 0");
  tool("busctl", "exit 1");
  tool("dpkg-query", "exit 1");
  ASSERT_TRUE(base::write_file_atomic(dir / "pkg/DEBIAN/control",
                                      "Package: sample\nVersion: 1\nArchitecture: all\n"
                                      "Maintainer: A <a@b.c>\nDescription: a sample\n")
                  .ok());
  base::ChildSpec build;
  build.argv = {"dpkg-deb", "--root-owner-group", "--build", dir / "pkg", dir / "sample.deb"};
  build.out = base::Stdio::kNull;
  ASSERT_TRUE(base::run_captured(build)->status.success());

  const std::string runtime = ::getenv("XDG_RUNTIME_DIR");
  const std::string path = dir / "bin:" + std::string(::getenv("PATH"));
  const std::vector<std::vector<std::string>> modes = {
      {"--users"}, {"--updates"}, {"--install-disk"}, {"--install-deb", dir / "sample.deb"}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode[0]);
    auto before = sockets(runtime);
    base::ChildSpec cage;
    cage.argv = {"cage", "--", host};
    cage.argv.insert(cage.argv.end(), mode.begin(), mode.end());
    cage.env_overrides = {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                          "WLR_LIBINPUT_NO_DEVICES=1", "PATH=" + path, "GDK_BACKEND=wayland"};
    cage.own_process_group = true;
    cage.out = base::Stdio::kNull;
    cage.err = base::Stdio::kNull;
    auto child = base::Child::spawn(cage);
    ASSERT_TRUE(child.ok());
    std::string display;
    for (int i = 0; i < 200 && display.empty(); ++i) {
      for (const auto& name : sockets(runtime)) {
        if (!before.count(name)) display = name;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(display.empty());
    bool shown = false;
    const std::string png = dir / "shot.png";
    for (int i = 0; i < 40 && !shown; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      base::ChildSpec grim;
      grim.argv = {"grim", png};
      grim.env_overrides = {"WAYLAND_DISPLAY=" + display};
      grim.out = base::Stdio::kNull;
      grim.err = base::Stdio::kNull;
      auto shot = base::run_captured(grim);
      shown = shot && shot->status.success() && has_detail(png);
    }
    EXPECT_TRUE(shown);
    EXPECT_FALSE(child->try_wait()) << "the window closed by itself";
    child->kill(SIGTERM);
    (void)child->wait();
    // A killed cage may leave its socket behind, and the next one may take the same name.
    std::error_code ignored;
    std::filesystem::remove(runtime + "/" + display, ignored);
    std::filesystem::remove(runtime + "/" + display + ".lock", ignored);
  }
}

}  // namespace
}  // namespace wendro::host::system
