#ifndef KORVIND_APP_RUN_REPORT_H
#define KORVIND_APP_RUN_REPORT_H

#include <string>

#include "app/report.h"
#include "app/run_settings.h"
#include "imagelib/pgm.h"
#include "korvind/korvind.h"

namespace korvind {

// How many images a run has written, and how many of them had samples that
// the writer saved as maxval.
struct image_tally {
  int images = 0;
  int clipped_images = 0;
};

void count_image(image_tally* tally, bool clipped);

// "image N" and sep, which a report about image N starts with when the run
// reads every image of its input (image > 0); "" for a run of one image
// (image 0), whose reports stay as they always were.
std::string image_prefix(int image, const char* sep);

// Whether two images' headers agree in what the run report shows or depends
// on: width, height and maxval.
bool same_header(const pgm_header& a, const pgm_header& b);

// An axis found from an image (-axis auto), and the image it was found on:
// 0 for a run of one image, else its number in the stream.
struct found_axis {
  int cols = 0;
  int image = 0;
  axis_finding finding;
  int axis = 0;  // the boundary inverted about
};

// The run report of -verbose: version, image size, pixel size, the sides,
// the axis and stretching factor, and the weighting of each side that is on.
// For image N > 0 of a stream, a line "image N:" comes first; with an axis
// found from an image (found not null), a line after the axis's says how.
// settled is what the engine settled for the image: axis and weightings.
void print_run_report(reporter* rep, const run_settings& settings, const pgm_header& header,
                      const result& settled, int image, const found_axis* found);

// Says, even without -verbose, what the engine notes about an axis found
// from image N: that it is doubtful, and why; or, unless the run report says
// so, that the centre found lies on a column centre, half a column from the
// boundary taken. The writer counts clipped samples (tell_clipped_samples).
void warn_about_axis(reporter* rep, const note& n, int image, bool verbose);

// Tells, once at the end, how many samples the writer saved as maxval, if
// any; for a stream of images, also in how many of them. Names the input
// file when there is one (input_name not null).
void tell_clipped_samples(reporter* rep, const pgm_writer& writer, const image_tally& tally,
                          bool stream, const char* input_name);

// Warns, once, when -pixsize and -factor leave no usable inverted value: in
// PGM output every inverted sample is then 0, in float output every value is
// 0, infinite or not a number, or of the wrong sign.
void warn_about_scaling(reporter* rep, const run_settings& settings);

}  // namespace korvind

#endif
