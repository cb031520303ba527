#ifndef KORVIND_APP_ROW_PIPELINE_H
#define KORVIND_APP_ROW_PIPELINE_H

#include "app/progress.h"
#include "app/rows_ahead.h"
#include "app/run_plan.h"
#include "app/worker_pool.h"
#include "imagelib/float_write.h"
#include "imagelib/pgm.h"
#include "imagelib/report.h"

namespace korvind {

// What the row loop works on for one image: its plan, the tables of both
// halves, and buffers of the sizes the plan gives.
struct row_pass {
  const run_plan* plan = nullptr;
  const double* left_table = nullptr;
  const double* right_table = nullptr;
  gray* in_row = nullptr;   // plan->row_samples samples
  gray* out_row = nullptr;  // plan->row_samples samples
  float* work = nullptr;    // plan->windows windows of plan->window_rows rows of cols floats
  double* scratch = nullptr;  // the calling thread's: plan->scratch_doubles
  const rows_ahead* ahead = nullptr;  // leading rows already read, or none
  // Float output: the rows go here as values instead of to the PGM writer.
  float_writer* values_out = nullptr;
};

// The output sample for an inverted value: value / weight in double,
// truncated toward zero, and 0 where that is negative, not a number or
// outside the signed 32-bit range.
gray to_sample(float value, float weight);

// Streams every row of the image from reader to writer (taking the rows read
// ahead first, if any): reads a window of
// rows, lays each half into the window outer edge first, inverts the halves
// (on the pool's workers when the plan has any, while the calling thread
// reads the next window and writes the last), scales and writes the rows in
// order (as samples, or as values to pass.values_out). When a row cannot be
// read, the rows before it are written and flushed before the failure is
// reported; when a row cannot be written, the
// workers stop first. Either report ends the run.
// A failure names the row, and image N before it when image > 0.
void run_rows(const row_pass& pass, int image, worker_pool* pool, pgm_reader* reader,
              pgm_writer* writer, reporter* rep, progress_meter* meter);

}  // namespace korvind

#endif
