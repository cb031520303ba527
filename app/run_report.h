#ifndef KORVIND_APP_RUN_REPORT_H
#define KORVIND_APP_RUN_REPORT_H

#include <cstdint>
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
  std::uint64_t clipped = 0;  // samples saved as maxval in all
  std::uint32_t largest = 0;  // the largest of them, before
  double fitting_factor = 0.0;  // the largest -factor under which none would have been
};

// Counts an image the engine has written, with what it saturated at maxval
// under factor.
void count_image(image_tally* tally, const result& r, std::uint32_t maxval, float factor);

// The engine's fault in the command line's words: the fact, and where there
// is one, the remedy in options ("give it with -axis N").
std::string fault_text(const fault& f);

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
  double axis = 0.0;  // the axis inverted about, edge coordinates
};

// The run report of -verbose: version, image size, pixel size, the sides,
// the axis and stretching factor, and the weighting of each side that is on.
// For image N > 0 of a stream, a line "image N:" comes first; with an axis
// found from an image (found not null), a line after the axis's says how.
// settled is what the engine settled for the image: axis and weightings.
void print_run_report(reporter* rep, const run_settings& settings, const pgm_header& header,
                      const result& settled, int image, const found_axis* found);

// Says, even without -verbose, that an axis found from image N is doubtful,
// and why, with the remedy.
void warn_about_axis(reporter* rep, const note& n, int image);

// Tells, once at the end, how many samples the engine saved as maxval, if
// any; for a stream of images, also in how many of them. Names the input
// file when there is one (input_name not null).
void tell_clipped_samples(reporter* rep, const image_tally& tally, bool stream,
                          const char* input_name);

// Warns, once, about a note of the settings check (useless_scaling): in PGM
// output (samples) every inverted sample is then 0, in float output every
// value is 0, infinite or not a number, or of the wrong sign.
void warn_about_scaling(reporter* rep, const note& n, bool samples);

}  // namespace korvind

#endif
