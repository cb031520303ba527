#ifndef KORVIND_APP_PROGRESS_H
#define KORVIND_APP_PROGRESS_H

#include "app/report.h"

namespace korvind {

// The progress line of a run with -verbose on a terminal, redrawn in place a
// few times per second: rows done of rows, rate and time left; or, for a
// stream of images, images done and images per second, with the rows of the
// image under way.
struct progress_meter {
  reporter* rep = nullptr;
  bool on = false;
  bool images = false;       // counting the images of a stream
  int image = 0;             // images begun
  int rows = 0;              // rows of the current image
  double start = 0.0;        // seconds on a steady clock
  double last_shown = 0.0;   // 0 until the line is first drawn
};

// A meter for a run. When on is false every call does nothing, so the row
// loop calls it unconditionally.
progress_meter start_progress(reporter* rep, bool on, bool images);

// The next image, of rows rows, begins.
void start_image(progress_meter* meter, int rows);

// Tells the meter that rows_done rows of the current image are written.
// Draws the line through pm_progress at most four times per second, and not
// during the first quarter second, so short runs show nothing.
void show_progress(progress_meter* meter, int rows_done);

// Clears the line, if one was drawn, so later messages start on a clean line.
void end_progress(progress_meter* meter);

}  // namespace korvind

#endif
