/*
 * Puts what the engine settled, found and clipped for an image into words and sends them through
 * pm_message. Nothing is kept here between calls: the clipping counts live in an image_tally that
 * the caller owns. count_image has to run for each written image before tell_clipped_samples reads
 * the tally, since the factor suggested there is the smallest one gathered. The axis and scaling
 * warnings each work from a single note and leave the tally alone.
 */
#include "app/run_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/version.h"
#include "engine/image_plan.h"

namespace korvind {

// An image without clipped samples counts only in images, so the other fields describe clipped
// images alone.
void count_image(image_tally* tally, const result& r, std::uint32_t maxval, float factor) {
  ++tally->images;
  if (r.clipped == 0) return;
  ++tally->clipped_images;
  tally->clipped += r.clipped;
  tally->largest = std::max(tally->largest, r.largest);
  // Samples grow in proportion to the factor, so this one brings the
  // largest down to maxval.
  const double fitting = static_cast<double>(factor) * maxval / r.largest;
  // The smallest factor is kept, because it has to fit every clipped image. With factor 0.25,
  // maxval 255 and a largest sample of 510 it is 0.25 * 255 / 510 = 0.125. The first clipped image
  // must set the field outright: it starts at 0, and no positive factor is below that.
  if (tally->clipped_images == 1 || fitting < tally->fitting_factor) tally->fitting_factor = fitting;
}

// Only no_axis gets a remedy added; the message of another kind passes through as it is.
std::string fault_text(const fault& f) {
  if (f.kind == fault_kind::no_axis) return f.message + "; give it with -axis N";
  return f.message;
}

std::string image_prefix(int image, const char* sep) {
  if (image <= 0) return "";
  return "image " + std::to_string(image) + sep;
}

bool same_header(const pgm_header& a, const pgm_header& b) {
  return a.cols == b.cols && a.rows == b.rows && a.maxval == b.maxval;
}

// Peel, background, axis and weightings come from settled, so they show what was used for this
// image; sides, smoothing, pixel size and factor are read from the settings.
void print_run_report(reporter* rep, const run_settings& s, const pgm_header& header,
                      const result& settled, int image, const found_axis* found) {
  if (image > 0) pm_message(rep, "image %d:", image);
  pm_message(rep, "%s", version_text);
  pm_message(rep, "Calculating a portable graymap with %i rows and %i cols", header.rows,
             header.cols);
  pm_message(rep, "  resuming a pixelsize of %f mm", static_cast<double>(s.engine.pixsize));
  if (s.engine.side == sides::left) pm_message(rep, "     only the left side!");
  if (s.engine.side == sides::right) pm_message(rep, "     only the right side!");
  if (settled.peel == peel_choice::linear)
    pm_message(rep, "  linear peel: negative rings are kept");
  if (!s.engine.smooth) pm_message(rep, "  no smoothing: the ring values as the peel leaves them");
  if (s.engine.background != background_choice::none)
    pm_message(rep, "  background = %g taken from every sample%s", settled.background,
               s.engine.background == background_choice::edge ? " (the median of the outer columns)"
                                                              : "");
  // A whole number as "%i" would print it.
  pm_message(rep, "  axis = %s, stretching factor = %f", axis_text(settled.axis).c_str(),
             4.0 * static_cast<double>(s.engine.factor));
  if (found != nullptr) {
    const axis_finding& f = found->finding;
    const std::string from =
        found->image > 0 ? "image " + std::to_string(found->image) : "the image";
    pm_message(rep, "  axis found from %s: centre at column %.2f, confidence %.2f", from.c_str(),
               f.centre, f.confidence);
  }
  if (s.engine.side != sides::right)
    pm_message(rep, "  left side weighting = %f", static_cast<double>(settled.left_weight));
  if (s.engine.side != sides::left)
    pm_message(rep, " right side weighting = %f", static_cast<double>(settled.right_weight));
}

namespace {

// value rounded down to three significant digits, so that the factor said
// does fit.
std::string rounded_down(double value) {
  // The negated comparison also sends a value that is not a number to "0"; log10 below needs a
  // value above 0.
  if (!(value > 0.0)) return "0";
  // unit is the place of the third significant digit. For 0.12389, log10 is about -0.9, floor
  // makes it -1 and unit is 0.001, so 123.89 is cut to 123 and "0.123" is returned; "%.3g" alone
  // would round up to 0.124, which is too large to fit.
  const double unit = std::pow(10.0, std::floor(std::log10(value)) - 2.0);
  char text[40];
  std::snprintf(text, sizeof text, "%.3g", std::floor(value / unit) * unit);
  return text;
}

}  // namespace

void tell_clipped_samples(reporter* rep, const image_tally& tally, bool stream,
                          const char* input_name) {
  // Past this point at least one image was clipped, so fitting_factor has been set.
  if (tally.clipped == 0) return;
  // Named, so that the note still tells which image it is about in a loop.
  const std::string file = input_name != nullptr ? std::string(input_name) + ": " : "";
  const std::string fact = stream ? clipped_samples_text(tally.clipped, tally.largest,
                                                         tally.clipped_images, tally.images)
                                  : clipped_samples_text(tally.clipped, tally.largest);
  pm_message(rep, "%s%s; use -factor %s or less to fit them, or -format npy for floats",
             file.c_str(), fact.c_str(), rounded_down(tally.fitting_factor).c_str());
}

}  // namespace korvind

namespace korvind {

// Notes of other kinds are passed over in silence, so a caller may hand in each note it gets.
void warn_about_axis(reporter* rep, const note& n, int image) {
  if (n.kind == note_kind::doubtful_axis)
    pm_message(rep, "%s%s; give -axis N or N.5 if it is wrong", image_prefix(image, ": ").c_str(),
               n.message.c_str());
}

}  // namespace korvind

namespace korvind {

void warn_about_scaling(reporter* rep, const note& n, bool samples) {
  // Stays null for scaling_problem::none, and then nothing is printed.
  const char* why = nullptr;
  switch (n.scaling) {
    case scaling_problem::pixsize_zero:
      why = samples ? "every inverted sample will be 0: -pixsize 0 makes the weighting 0, and a "
                      "quotient that is not finite is written as 0"
                    : "every inverted value will be infinite or not a number: -pixsize 0 divides "
                      "by 0";
      break;
    case scaling_problem::factor_zero:
      why = samples ? "every inverted sample will be 0: -factor 0 makes the weighting infinite"
                    : "every inverted value will be 0: -factor 0 multiplies it by 0";
      break;
    case scaling_problem::pixsize_negative:
      why = samples ? "every inverted sample will be 0: a negative -pixsize makes the weighting "
                      "negative, and negative results are clipped at 0"
                    : "every inverted value will have its sign turned: a pixel size is not "
                      "negative";
      break;
    case scaling_problem::factor_negative:
      why = "every inverted sample will be 0: a negative -factor makes the weighting negative, "
            "and negative results are clipped at 0";
      break;
    case scaling_problem::none:
      break;
  }
  if (why != nullptr) pm_message(rep, "%s", why);
}

}  // namespace korvind
