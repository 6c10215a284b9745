#pragma once

// Times a WebKitGTK window from the start of its process to its first painted frame, from
// inside that process, and writes what it saw as `key=value` lines.
//
// Both programs under measure carry it: the bare window links it, and wendro-host loads it as
// a GTK module (GTK_MODULES), so neither is timed from outside, where the compositor's own
// start would blur the figures.
//
// Environment: WENDRO_BENCH_T0 (CLOCK_MONOTONIC nanoseconds at the exec of the program; the
// process's own start time from /proc when unset), WENDRO_BENCH_OUT (the file to write; stderr
// only when unset), WENDRO_BENCH_QUIT (when set, leave the main loop once memory is read).

namespace bench::host {

/// Watches every web view of the process; call once, after gtk_init.
void install_paint_probe();

}  // namespace bench::host
