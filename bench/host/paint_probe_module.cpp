// The probe as a GTK module, so that an unchanged wendro-host carries it.
#include <gtk/gtk.h>

#include "paint_probe.hpp"

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
  bench::host::install_paint_probe();
}
