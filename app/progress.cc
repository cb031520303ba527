/*
 * Draws a throttled progress line from calls made as rows are finished. start_progress notes the
 * time, start_image sets the row count that show_progress measures against, and end_progress
 * erases the line and switches the meter off. The state between calls is all in the
 * progress_meter.
 */
#include "app/progress.h"

#include <chrono>
#include <cstdio>

#include "app/report.h"

namespace korvind {

namespace {

constexpr double redraw_interval = 0.25;  // seconds

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// "12 s", "3 min 05 s" or "2 h 07 min": the time left is an estimate, so
// seconds stop mattering once it runs into hours.
void format_duration(double seconds, char* out, std::size_t size) {
  // Rounded before the unit is chosen: 59.6 becomes 60 and prints as "1 min 00 s", not "60 s".
  const long s = seconds < 0.0 ? 0 : static_cast<long>(seconds + 0.5);
  if (s < 60)
    std::snprintf(out, size, "%ld s", s);
  else if (s < 3600)
    std::snprintf(out, size, "%ld min %02ld s", s / 60, s % 60);
  else
    std::snprintf(out, size, "%ld h %02ld min", s / 3600, s % 3600 / 60);
}

}  // namespace

progress_meter start_progress(reporter* rep, bool on, bool images) {
  progress_meter meter;
  meter.rep = rep;
  meter.on = on;
  meter.images = images;
  if (meter.on) meter.start = now_seconds();
  return meter;
}

void start_image(progress_meter* meter, int rows) {
  ++meter->image;
  meter->rows = rows;
  if (meter->images) show_progress(meter, 0);
}

void show_progress(progress_meter* meter, int rows_done) {
  // For a single image the call for its last row draws nothing, as no time is left to show.
  if (!meter->on || (!meter->images && rows_done >= meter->rows)) return;
  const double now = now_seconds();
  const double elapsed = now - meter->start;
  if (elapsed < redraw_interval || now - meter->last_shown < redraw_interval) return;
  meter->last_shown = now;
  char line[160];
  if (meter->images) {
    // The image under way is not counted: with the fifth begun, four are done.
    const int done = meter->image - 1;
    const int n = std::snprintf(line, sizeof line, "%d images, %.1f images/s", done,
                                done / elapsed);
    if (rows_done > 0 && rows_done < meter->rows && n > 0)
      std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n),
                    ", image %d: %d of %d rows", meter->image, rows_done, meter->rows);
  } else {
    const double rate = rows_done / elapsed;
    char left[32] = "?";
    // With no row done the rate is 0 and the time left stays "?", which avoids dividing by it.
    // With 200 of 1000 rows after 2 s the rate is 100 rows/s and 8 s are left.
    if (rate > 0.0) format_duration((meter->rows - rows_done) / rate, left, sizeof left);
    std::snprintf(line, sizeof line, "%d of %d rows, %.0f rows/s, %s left", rows_done,
                  meter->rows, rate, left);
  }
  pm_progress(meter->rep, line);
}

void end_progress(progress_meter* meter) {
  if (meter->on && meter->last_shown > 0.0) pm_progress_clear(meter->rep);
  meter->on = false;
}

}  // namespace korvind
