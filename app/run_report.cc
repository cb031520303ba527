#include "app/run_report.h"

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

void print_run_report(reporter* rep, const run_settings& s, const run_plan& plan, int image) {
  if (image > 0) pm_message(rep, "image %d:", image);
  pm_message(rep, "%s", version_text);
  pm_message(rep, "Calculating a portable graymap with %i rows and %i cols", plan.header.rows,
             plan.header.cols);
  pm_message(rep, "  resuming a pixelsize of %f mm", static_cast<double>(s.pixsize));
  if (!s.right_on) pm_message(rep, "     only the left side!");
  if (!s.left_on) pm_message(rep, "     only the right side!");
  pm_message(rep, "  axis = %i, stretching factor = %f", plan.axis,
             4.0 * static_cast<double>(s.factor));
  if (s.left_on)
    pm_message(rep, "  left side weighting = %f", static_cast<double>(plan.left_weight));
  if (s.right_on)
    pm_message(rep, " right side weighting = %f", static_cast<double>(plan.right_weight));
}

void tell_clipped_samples(reporter* rep, const pgm_writer& writer, const image_tally& tally,
                          bool stream) {
  const unsigned long long clipped = writer.clipped;
  if (clipped == 0) return;
  const bool one = clipped == 1;
  if (!stream) {
    pm_message(rep,
               "%llu %s above maxval and %s saved as maxval (largest value %u); "
               "use -factor to scale the output down",
               clipped, one ? "sample was" : "samples were", one ? "was" : "were",
               writer.largest);
    return;
  }
  pm_message(rep,
             "%llu %s in %d of %d %s %s above maxval and %s saved as maxval (largest value %u); "
             "use -factor to scale the output down",
             clipped, one ? "sample" : "samples", tally.clipped_images, tally.images,
             tally.images == 1 ? "image" : "images", one ? "was" : "were", one ? "was" : "were",
             writer.largest);
}

}  // namespace korvind
