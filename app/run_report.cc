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

void print_run_report(reporter* rep, const run_settings& s, const run_plan& plan, int image,
                      const found_axis* found) {
  if (image > 0) pm_message(rep, "image %d:", image);
  pm_message(rep, "%s", version_text);
  pm_message(rep, "Calculating a portable graymap with %i rows and %i cols", plan.header.rows,
             plan.header.cols);
  pm_message(rep, "  resuming a pixelsize of %f mm", static_cast<double>(s.pixsize));
  if (!s.right_on) pm_message(rep, "     only the left side!");
  if (!s.left_on) pm_message(rep, "     only the right side!");
  if (s.linear) pm_message(rep, "  linear peel: negative rings are kept");
  pm_message(rep, "  axis = %i, stretching factor = %f", plan.axis,
             4.0 * static_cast<double>(s.factor));
  if (found != nullptr) {
    const axis_finding& f = found->finding;
    const std::string from =
        found->image > 0 ? "image " + std::to_string(found->image) : "the image";
    pm_message(rep, "  axis found from %s: centre at column %.2f, confidence %.2f%s", from.c_str(),
               f.centre, f.confidence,
               f.on_column_centre
                   ? "; the centre lies on a column centre, half a column from either boundary"
                   : "");
  }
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

namespace korvind {

void warn_about_axis(reporter* rep, const found_axis& found, bool verbose) {
  const axis_finding& f = found.finding;
  const std::string label = image_prefix(found.image, ": ");
  if (f.doubtful) {
    pm_message(rep,
               "%saxis %d found from the image is doubtful (confidence %.2f): %s; give -axis N "
               "if it is wrong",
               label.c_str(), f.axis, f.confidence, f.why.c_str());
  } else if (f.on_column_centre && !verbose) {
    pm_message(rep,
               "%saxis %d found from the image: the centre lies on a column centre, at column "
               "%.2f, so it is half a column from either boundary",
               label.c_str(), f.axis, f.centre);
  }
}

}  // namespace korvind
