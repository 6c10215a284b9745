#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "base/result.hpp"
#include "host/system/account_calls.hpp"
#include "host/system/system_paths.hpp"

namespace wendro::host::system {

/// The side of the pictures given to AccountsService.
inline constexpr int kAccountPictureSize = 256;

/// A drawing area of size x size showing the user's picture clipped to a circle, or the
/// coloured initial of the display name. The picture is looked up once, now.
GtkWidget* avatar_widget(const SystemPaths& paths, const std::string& user,
                         const std::string& display, int size);

/// A PNG file made for AccountsService in a folder only this user can open; both go when the
/// value is dropped.
class PicturePng {
 public:
  /// Creates the private folder (under XDG_RUNTIME_DIR, else the temporary folder) and the
  /// empty file "wendro-avatar-{label}-{pid}.png" in it, exclusively.
  static base::Result<PicturePng> create(const std::string& label);
  PicturePng(PicturePng&& other) noexcept;
  PicturePng& operator=(PicturePng&&) = delete;
  ~PicturePng();

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  /// Closes the file once it is written.
  base::Status finish();

 private:
  PicturePng() = default;
  std::string folder_, path_;
  int fd_ = -1;
};

/// Preset `index` drawn at 256 x 256 into a new PNG file.
base::Result<PicturePng> render_preset_png(unsigned index);
/// The picture file cropped and scaled to 256 x 256 into a new PNG file.
base::Result<PicturePng> picture_file_png(const std::string& path);

/// The two picture jobs' work: make the PNG, hand it to AccountsService, delete it.
JobOutcome set_preset_picture(const std::string& user, unsigned index);
JobOutcome set_picture_file(const std::string& user, const std::string& path);

/// Starts a picture job for the user (the Users window's job lifecycle).
using StartPictureJob = std::function<void(std::function<JobOutcome()> work)>;

/// The popover of preset pictures and "Choose a picture file…", pointing at `button`.
void show_picture_picker(GtkWidget* button, GtkWindow* window, const std::string& user,
                         StartPictureJob start);
/// The file chooser for a picture of the user's own.
void choose_picture_file(GtkWindow* window, const std::string& user, StartPictureJob start);

}  // namespace wendro::host::system
