#include "host/system/account_pictures.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/file_io.hpp"
#include "host/system/testsupport/private_system_bus.hpp"
#include "testing/test_env.hpp"

namespace wendro::host::system {
namespace {

// bus_ is declared after dir_ and so destroyed first, while the folder holding its log still
// exists.
class PictureJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    ::mkdir((dir_ / "run").c_str(), 0700);
    auto bus = testsupport::PrivateSystemBus::start(dir_.path(), dir_ / "accounts.log", {"ada="});
    ASSERT_TRUE(bus.ok()) << bus.error().to_string();
    bus_ = std::move(*bus);
  }
  // A log that can't be read counts as empty, which lets a test compare with "" when no call was
  // recorded.
  std::string recorded() {
    auto text = base::read_file(dir_ / "accounts.log");
    return text ? *text : std::string();
  }
  testing::TempDir dir_;
  std::unique_ptr<testsupport::PrivateSystemBus> bus_;
};

TEST_F(PictureJobTest, PresetIsHandedOverThenDeleted) {
  // Index 9 lies past the first eight on purpose: the file name uses 9 % 8, hence "builtin1"
  // below.
  auto outcome = set_preset_picture("ada", 9);
  EXPECT_TRUE(outcome.ok()) << outcome.error().to_string();
  std::string log = recorded();
  // The file existed while AccountsService was called, and nothing is left afterwards.
  EXPECT_TRUE(log.starts_with("SetIconFile ada " + dir_.path() + "/run/wendro-avatar-")) << log;
  EXPECT_NE(log.find("/wendro-avatar-builtin1-" + std::to_string(::getpid()) + ".png present"),
            std::string::npos)
      << log;
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "run"));
}

TEST_F(PictureJobTest, PictureFileIsCroppedToASquare) {
  // 300 x 100 is neither square nor 256 on a side, so both the cropping and the scaling have to
  // happen to get 256 x 256.
  GdkPixbuf* wide = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 300, 100);
  gdk_pixbuf_fill(wide, 0x336699ff);
  ASSERT_TRUE(gdk_pixbuf_save(wide, (dir_ / "wide.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(wide);
  auto png = picture_file_png(dir_ / "wide.png");
  ASSERT_TRUE(png.ok()) << png.error().to_string();
  GdkPixbuf* written = gdk_pixbuf_new_from_file(png->path().c_str(), nullptr);
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(written), 256);
  EXPECT_EQ(gdk_pixbuf_get_height(written), 256);
  g_object_unref(written);
  struct stat info {};
  ASSERT_EQ(::stat(png->path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(PictureJobTest, RefusalsLeaveNothingBehind) {
  ASSERT_TRUE(base::write_file_atomic(dir_ / "notes.txt", "not a picture").ok());
  // This job fails while loading, before a PNG is created; the next one fails after its PNG was
  // written. Together they cover both ways of leaving "run" empty.
  auto text = set_picture_file("ada", dir_ / "notes.txt");
  ASSERT_FALSE(text.ok());
  EXPECT_TRUE(text.error().to_string().starts_with("that picture can't be read: "))
      << text.error().to_string();
  // With this file beside the log the bus refuses the call, which is how the test gets the
  // administrator message.
  ASSERT_TRUE(base::write_file_atomic(dir_ / "accounts.log.deny", "").ok());
  auto denied = set_preset_picture("ada", 2);
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().to_string(),
            "That needs an administrator's password, and the password prompt was cancelled or "
            "couldn't be shown.");
  EXPECT_EQ(recorded(), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "run"));
}

}  // namespace
}  // namespace wendro::host::system
