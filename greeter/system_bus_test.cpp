#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "base/file_io.hpp"
#include "greeter/power.hpp"
#include "greeter/testsupport/private_system_bus.hpp"
#include "greeter/users.hpp"
#include "testing/test_env.hpp"

namespace wendro::greeter {
namespace {

/// login1 and AccountsService as fakes on a private system bus, reached by the real busctl.
class SystemBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bus = testsupport::PrivateSystemBus::start(dir_.path());
    ASSERT_TRUE(bus.ok()) << bus.error().to_string();
    bus_ = std::move(*bus);
    ::mkdir((dir_ / "bin").c_str(), 0755);
    ::mkdir((dir_ / "icons").c_str(), 0755);
    virt("exit 1");
    old_path_ = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", (dir_ / "bin:" + old_path_).c_str(), 1);
    paths_.icons_dir = dir_ / "icons";
    paths_.passwd = dir_ / "passwd";
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  /// The fake systemd-detect-virt.
  void virt(const std::string& body) {
    ASSERT_TRUE(base::write_file_atomic(dir_ / "bin/systemd-detect-virt",
                                        "#!/bin/sh\n" + body + "\n", 0755)
                    .ok());
  }
  void serve(const std::string& can_suspend, const std::vector<std::string>& users = {}) {
    auto served = bus_->serve(can_suspend, users);
    ASSERT_TRUE(served.ok()) << served.error().to_string();
  }

  testing::TempDir dir_;
  std::unique_ptr<testsupport::PrivateSystemBus> bus_;
  std::string old_path_;
  GreeterPaths paths_;
};

TEST_F(SystemBusTest, ProbePowerAsksLogin1) {
  struct Case {
    const char* answer;
    bool offered;
  };
  const Case cases[] = {{"yes", true}, {"no", false}, {"challenge", false}, {"na", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    serve(c.answer);
    EXPECT_EQ(probe_power(), c.offered);
  }
  virt("exit 0");  // a virtual machine is never offered Suspend
  serve("yes");
  EXPECT_FALSE(probe_power());
}

TEST_F(SystemBusTest, PictureFromAccountsService) {
  avatars::PixbufPtr picture(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 40, 30));
  gdk_pixbuf_fill(picture.get(), 0x336699ff);
  ASSERT_TRUE(gdk_pixbuf_save(picture.get(), (dir_ / "ann.png").c_str(), "png", nullptr,
                              nullptr));
  serve("yes", {"ann=" + dir_ / "ann.png", "bob=" + dir_ / "missing.png", "cy="});
  struct Case {
    const char* user;
    bool picture;
  };
  const Case cases[] = {{"ann", true}, {"bob", false}, {"cy", false}, {"eve", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    auto avatar = user_avatar(paths_, c.user, 56);
    ASSERT_EQ(avatar != nullptr, c.picture);
    if (avatar) {
      EXPECT_EQ(gdk_pixbuf_get_width(avatar.get()), 56);
      EXPECT_EQ(gdk_pixbuf_read_pixels(avatar.get())[0], 0x33);
    }
  }
}

}  // namespace
}  // namespace wendro::greeter
