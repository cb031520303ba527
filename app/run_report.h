#ifndef KORVIND_APP_RUN_REPORT_H
#define KORVIND_APP_RUN_REPORT_H

#include "app/run_plan.h"
#include "app/run_settings.h"
#include "imagelib/pgm.h"
#include "imagelib/report.h"

namespace korvind {

// The run report of -verbose: version, image size, pixel size, the sides,
// the axis and stretching factor, and the weighting of each side that is on.
void print_run_report(reporter* rep, const run_settings& settings, const run_plan& plan);

// Tells, once at the end, how many samples the writer saved as maxval, if any.
void tell_clipped_samples(reporter* rep, const pgm_writer& writer);

}  // namespace korvind

#endif
