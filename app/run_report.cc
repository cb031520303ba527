#include "app/run_report.h"

#include <cmath>

#include "app/version.h"

namespace korvind {

void count_image(image_tally* tally, bool clipped) {
  ++tally->images;
  if (clipped) ++tally->clipped_images;
}

std::string image_prefix(int image, const char* sep) {
  if (image <= 0) return "";
  return "image " + std::to_string(image) + sep;
}

bool same_header(const pgm_header& a, const pgm_header& b) {
  return a.cols == b.cols && a.rows == b.rows && a.maxval == b.maxval;
}

void print_run_report(reporter* rep, const run_settings& s, const pgm_header& header,
                      const result& settled, int image, const found_axis* found) {
  if (image > 0) pm_message(rep, "image %d:", image);
  pm_message(rep, "%s", version_text);
  pm_message(rep, "Calculating a portable graymap with %i rows and %i cols", header.rows,
             header.cols);
  pm_message(rep, "  resuming a pixelsize of %f mm", static_cast<double>(s.pixsize));
  if (!s.right_on) pm_message(rep, "     only the left side!");
  if (!s.left_on) pm_message(rep, "     only the right side!");
  if (s.linear) pm_message(rep, "  linear peel: negative rings are kept");
  pm_message(rep, "  axis = %i, stretching factor = %f", settled.axis,
             4.0 * static_cast<double>(s.factor));
  if (found != nullptr) {
    const axis_finding& f = found->finding;
    const std::string from =
        found->image > 0 ? "image " + std::to_string(found->image) : "the image";
    pm_message(rep, "  axis found from %s: centre at column %.2f, confidence %.2f%s", from.c_str(),
               f.centre, f.confidence,
               f.axis != std::floor(f.axis)
                   ? "; the centre lies on a column centre, half a column from either boundary"
                   : "");
  }
  if (s.left_on)
    pm_message(rep, "  left side weighting = %f", static_cast<double>(settled.left_weight));
  if (s.right_on)
    pm_message(rep, " right side weighting = %f", static_cast<double>(settled.right_weight));
}

void tell_clipped_samples(reporter* rep, const pgm_writer& writer, const image_tally& tally,
                          bool stream, const char* input_name) {
  const unsigned long long clipped = writer.clipped;
  if (clipped == 0) return;
  const bool one = clipped == 1;
  // Named, so that the note still tells which image it is about in a loop.
  const std::string file = input_name != nullptr ? std::string(input_name) + ": " : "";
  if (!stream) {
    pm_message(rep,
               "%s%llu %s above maxval and %s saved as maxval (largest value %u); "
               "use -factor to scale the output down",
               file.c_str(), clipped, one ? "sample was" : "samples were", one ? "was" : "were",
               writer.largest);
    return;
  }
  pm_message(rep,
             "%s%llu %s in %d of %d %s %s above maxval and %s saved as maxval (largest value %u); "
             "use -factor to scale the output down",
             file.c_str(), clipped, one ? "sample" : "samples", tally.clipped_images, tally.images,
             tally.images == 1 ? "image" : "images", one ? "was" : "were", one ? "was" : "were",
             writer.largest);
}

}  // namespace korvind

namespace korvind {

void warn_about_axis(reporter* rep, const note& n, int image, bool verbose) {
  const std::string label = image_prefix(image, ": ");
  if (n.kind == note_kind::doubtful_axis ||
      (n.kind == note_kind::axis_on_column_centre && !verbose))
    pm_message(rep, "%s%s", label.c_str(), n.message.c_str());
}

}  // namespace korvind

namespace korvind {

void warn_about_scaling(reporter* rep, const run_settings& s) {
  const bool negative = (s.pixsize < 0.0f) != (s.factor < 0.0f);
  const char* why = nullptr;
  if (s.format == output_format::pgm) {
    if (s.pixsize == 0.0f)
      why = "every inverted sample will be 0: -pixsize 0 makes the weighting 0, and a quotient "
            "that is not finite is written as 0";
    else if (s.factor == 0.0f)
      why = "every inverted sample will be 0: -factor 0 makes the weighting infinite";
    else if (negative)
      why = s.pixsize < 0.0f ? "every inverted sample will be 0: a negative -pixsize makes the "
                               "weighting negative, and negative results are clipped at 0"
                             : "every inverted sample will be 0: a negative -factor makes the "
                               "weighting negative, and negative results are clipped at 0";
  } else {
    if (s.pixsize == 0.0f)
      why = "every inverted value will be infinite or not a number: -pixsize 0 divides by 0";
    else if (s.factor == 0.0f)
      why = "every inverted value will be 0: -factor 0 multiplies it by 0";
    else if (s.pixsize < 0.0f)
      why = "every inverted value will have its sign turned: a pixel size is not negative";
  }
  if (why != nullptr) pm_message(rep, "%s", why);
}

}  // namespace korvind
