/*
 * Shows account pictures in GTK and turns a preset or a picture file into a 256 x 256 PNG that is
 * given to AccountsService. Both kinds of choice start in the popover, whose handlers pass a work
 * closure to the caller's StartPictureJob; that closure renders a PicturePng and ends in
 * hand_over. The PNG sits in a folder of its own and belongs to the PicturePng value, so dropping
 * the value removes both, after success or failure. Structs passed to signal handlers are heap
 * allocated and freed by the closure that uses them.
 */
#include "host/system/account_pictures.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "accounts/icon_lookup.hpp"
#include "avatars/draw_avatar.hpp"
#include "avatars/picture.hpp"
#include "avatars/presets.hpp"

namespace wendro::host::system {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Owned by the "draw" closure made in avatar_widget. The picture stays loaded as long as that
// handler is connected, so redraws reuse it.
struct AvatarData {
  avatars::PixbufPtr picture;
  std::string display;
  int size;
};

gboolean draw_avatar(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* avatar = static_cast<AvatarData*>(data);
  avatars::draw_user_avatar(cr, avatar->picture.get(), avatar->display, avatar->size);
  return FALSE;
}

// Serves as cairo's PNG stream writer and, through pixbuf_to_fd, as GdkPixbuf's. `closure` points
// at an int descriptor that must stay alive during the save. write may take fewer bytes than
// asked, so the loop moves on by what was taken: of 10 bytes with 4 taken, the next call starts 4
// further on with 6 left.
cairo_status_t write_to_fd(void* closure, const unsigned char* data, unsigned int length) {
  int fd = *static_cast<int*>(closure);
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    // A signal interrupted the call before any byte was taken; data and length are unchanged, so
    // the same write is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return CAIRO_STATUS_WRITE_ERROR;
    data += n;
    length -= static_cast<unsigned int>(n);
  }
  return CAIRO_STATUS_SUCCESS;
}

gboolean pixbuf_to_fd(const gchar* data, gsize length, GError** error, gpointer closure) {
  if (write_to_fd(closure, reinterpret_cast<const unsigned char*>(data),
                  static_cast<unsigned int>(length)) == CAIRO_STATUS_SUCCESS) {
    return TRUE;
  }
  // errno still belongs to the failed write, as nothing else runs in between. GdkPixbuf expects
  // the error to be set when FALSE is returned.
  g_set_error_literal(error, G_FILE_ERROR, g_file_error_from_errno(errno), g_strerror(errno));
  return FALSE;
}

// A failed render becomes the job's error and AccountsService isn't called. Taking `png` by value
// keeps the file in place for the length of the call.
JobOutcome hand_over(const std::string& user, base::Result<PicturePng> png) {
  if (!png) return base::Error(png.error().to_string());
  // AccountsService keeps its own copy; ours goes with `png` whatever the call said.
  return set_account_property(user, "SetIconFile", png->path());
}

// The preset's index travels inside the pointer value, so there is nothing to allocate or free.
// Centre 28 and radius 28 give the largest circle in the 56 x 56 area. The clip has to be set
// before drawing because it affects later operations only.
gboolean draw_preset_button(GtkWidget*, cairo_t* cr, gpointer data) {
  cairo_arc(cr, 28, 28, 28, 0, 2 * kPi);
  cairo_clip(cr);
  avatars::draw_preset_avatar(cr, GPOINTER_TO_UINT(data), 56);
  return FALSE;
}

// Each button gets its own, deleted by that button's "clicked" closure. The file button passes 0
// as `index` and its handler doesn't read it.
struct PickerData {
  GtkWidget* popover;
  GtkWindow* window;
  std::string user;
  StartPictureJob start;
  unsigned index;
};

}  // namespace

GtkWidget* avatar_widget(const SystemPaths& paths, const std::string& user,
                         const std::string& display, int size) {
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, size, size);
  auto* data = new AvatarData{
      avatars::load_avatar_picture(accounts::find_user_icon(paths.icons_dir, user), size), display,
      size};
  // The destroy notify ties `data` to the handler: GLib calls it once the handler is disconnected,
  // at the latest when the area goes away. Nothing else may delete it.
  g_signal_connect_data(
      area, "draw", G_CALLBACK(draw_avatar), data,
      [](gpointer d, GClosure*) { delete static_cast<AvatarData*>(d); }, GConnectFlags(0));
  return area;
}

// The members are filled in as the steps succeed, so an early return leaves the clean-up to the
// destructor: if the file can't be opened, the folder just made is still removed.
base::Result<PicturePng> PicturePng::create(const std::string& label) {
  const char* runtime = ::getenv("XDG_RUNTIME_DIR");
  const char* temporary = ::getenv("TMPDIR");
  std::string base = runtime ? runtime : temporary && *temporary ? temporary : "/tmp";
  std::string folder = base + "/wendro-avatar-XXXXXX";
  // mkdtemp replaces the six X's in place, hence the writable data(), and creates the folder with
  // mode 0700.
  if (!::mkdtemp(folder.data())) return base::errno_error("making a folder in " + base, errno);
  PicturePng png;
  png.folder_ = folder;
  png.path_ = folder + "/wendro-avatar-" + label + "-" + std::to_string(::getpid()) + ".png";
  // O_EXCL makes an existing name an error instead of reusing it, and O_CLOEXEC keeps the
  // descriptor out of programs started meanwhile.
  png.fd_ = ::open(png.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (png.fd_ < 0) return base::errno_error("creating " + png.path_, errno);
  return png;
}

// A moved-from string has an unspecified value and the copied fd_ is still the open descriptor, so
// all three are reset. Otherwise the destructor of `other` could close the descriptor and delete
// the file that the new value now owns.
PicturePng::PicturePng(PicturePng&& other) noexcept
    : folder_(std::move(other.folder_)), path_(std::move(other.path_)), fd_(other.fd_) {
  other.folder_.clear();
  other.path_.clear();
  other.fd_ = -1;
}

// The file goes first, since rmdir fails on a folder that isn't empty. Failures are ignored; a
// destructor has no way to return them.
PicturePng::~PicturePng() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
  if (!folder_.empty()) ::rmdir(folder_.c_str());
}

// fd_ is cleared before closing so that the destructor doesn't close the same number again, even
// after a failure. Some write errors show up only at close, so its result is reported. Call it
// once, while the descriptor is open.
base::Status PicturePng::finish() {
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return base::errno_error("writing " + path_, errno);
  return {};
}

base::Result<PicturePng> render_preset_png(unsigned index) {
  avatars::SurfacePtr surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kAccountPictureSize, kAccountPictureSize));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return base::Error(cairo_status_to_string(cairo_surface_status(surface.get())));
  }
  cairo_t* cr = cairo_create(surface.get());
  avatars::draw_preset_avatar(cr, index, kAccountPictureSize);
  // A cairo context keeps its first error and ignores later drawing, so one check covers all of
  // it. The status must be read before cairo_destroy releases the context.
  cairo_status_t drawn = cairo_status(cr);
  cairo_destroy(cr);
  if (drawn != CAIRO_STATUS_SUCCESS) return base::Error(cairo_status_to_string(drawn));
  // The remainder is used for the file name alone: index 9 gives "builtin1", while the drawing
  // call above received 9 itself.
  WENDRO_TRY_ASSIGN(PicturePng png, PicturePng::create("builtin" + std::to_string(index % 8)));
  int fd = png.fd();
  cairo_status_t written = cairo_surface_write_to_png_stream(surface.get(), write_to_fd, &fd);
  if (written != CAIRO_STATUS_SUCCESS) return base::Error(cairo_status_to_string(written));
  WENDRO_TRY(png.finish());
  return png;
}

// Loading and scaling come before PicturePng::create, so an unreadable file fails before any
// folder is made.
base::Result<PicturePng> picture_file_png(const std::string& path) {
  auto picture = avatars::load_picture(path);
  if (!picture) return base::Error("that picture can't be read: " + picture.error().to_string());
  avatars::PixbufPtr scaled = avatars::crop_scale(picture->get(), kAccountPictureSize);
  if (!scaled) return base::Error("that picture can't be scaled");
  WENDRO_TRY_ASSIGN(PicturePng png, PicturePng::create("file"));
  int fd = png.fd();
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_callback(scaled.get(), pixbuf_to_fd, &fd, "png", &error, nullptr)) {
    // The text is copied because g_error_free releases the original.
    std::string message = error ? error->message : "the picture can't be saved";
    if (error) g_error_free(error);
    return base::Error(message);
  }
  WENDRO_TRY(png.finish());
  return png;
}

JobOutcome set_preset_picture(const std::string& user, unsigned index) {
  return hand_over(user, render_preset_png(index));
}

JobOutcome set_picture_file(const std::string& user, const std::string& path) {
  return hand_over(user, picture_file_png(path));
}

void show_picture_picker(GtkWidget* button, GtkWindow* window, const std::string& user,
                         StartPictureJob start) {
  GtkWidget* popover = gtk_popover_new(button);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  g_object_set(box, "margin", 10, nullptr);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 6);
  for (unsigned i = 0; i < avatars::kPresetNames.size(); ++i) {
    GtkWidget* preset = gtk_button_new();
    gtk_button_set_relief(GTK_BUTTON(preset), GTK_RELIEF_NONE);
    gtk_widget_set_tooltip_text(preset, std::string(avatars::kPresetNames[i]).c_str());
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, 56, 56);
    g_signal_connect(area, "draw", G_CALLBACK(draw_preset_button), GUINT_TO_POINTER(i));
    gtk_container_add(GTK_CONTAINER(preset), area);
    auto* data = new PickerData{popover, window, user, start, i};
    g_signal_connect_data(
        preset, "clicked", G_CALLBACK(+[](GtkButton*, gpointer d) {
          auto* picker = static_cast<PickerData*>(d);
          gtk_widget_hide(picker->popover);
          std::string name = picker->user;
          unsigned index = picker->index;
          // The work captures copies, not `picker`: it may run after the button and its closure
          // data are gone.
          picker->start([name, index] { return set_preset_picture(name, index); });
        }),
        data, [](gpointer d, GClosure*) { delete static_cast<PickerData*>(d); }, GConnectFlags(0));
    // Four presets to a row: number 5 lands in column 5 % 4 = 1 and row 5 / 4 = 1.
    gtk_grid_attach(GTK_GRID(grid), preset, static_cast<int>(i % 4), static_cast<int>(i / 4), 1, 1);
  }
  gtk_box_pack_start(GTK_BOX(box), grid, FALSE, FALSE, 0);
  GtkWidget* choose = gtk_button_new_with_label("Choose a picture file…");
  auto* data = new PickerData{popover, window, user, start, 0};
  g_signal_connect_data(
      choose, "clicked", G_CALLBACK(+[](GtkButton*, gpointer d) {
        auto* picker = static_cast<PickerData*>(d);
        gtk_widget_hide(picker->popover);
        choose_picture_file(picker->window, picker->user, picker->start);
      }),
      data, [](gpointer d, GClosure*) { delete static_cast<PickerData*>(d); }, GConnectFlags(0));
  gtk_box_pack_start(GTK_BOX(box), choose, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(popover), box);
  gtk_widget_show_all(box);
  gtk_popover_popup(GTK_POPOVER(popover));
}

// gtk_dialog_run spins a nested main loop, so this returns once the dialog has been answered, and
// the window's other events are handled in the meantime.
void choose_picture_file(GtkWindow* window, const std::string& user, StartPictureJob start) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      "Choose a picture", window, GTK_FILE_CHOOSER_ACTION_OPEN, "Cancel", GTK_RESPONSE_CANCEL,
      "Use this picture", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "Pictures");
  gtk_file_filter_add_pixbuf_formats(filter);
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  if (const char* home = ::getenv("HOME")) {
    std::string pictures = std::string(home) + "/Documents/Pictures";
    std::error_code ignored;
    // The error_code overload gives false for a missing folder instead of throwing; the chooser
    // then opens at "/".
    bool is_dir = std::filesystem::is_directory(pictures, ignored);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), is_dir ? pictures.c_str() : "/");
  }
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  // Must be read before the dialog is destroyed. It is null when nothing is selected and can be
  // set even after Cancel, so both the response and the path are tested below.
  char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  std::string path = chosen ? chosen : "";
  g_free(chosen);
  gtk_widget_destroy(dialog);
  if (response == GTK_RESPONSE_ACCEPT && !path.empty()) {
    start([user, path] { return set_picture_file(user, path); });
  }
}

}  // namespace wendro::host::system
