#include "app/run_report.h"

#include "app/version.h"

namespace korvind {

void print_run_report(reporter* rep, const run_settings& s, const run_plan& plan) {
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

void tell_clipped_samples(reporter* rep, const pgm_writer& writer) {
  const unsigned long long clipped = writer.clipped;
  if (clipped == 0) return;
  pm_message(rep,
             "%llu %s above maxval and %s saved as maxval (largest value %u); "
             "use -factor to scale the output down",
             clipped, clipped == 1 ? "sample was" : "samples were", clipped == 1 ? "was" : "were",
             writer.largest);
}

}  // namespace korvind
