#ifndef KORVIND_APP_ROW_PIPELINE_H
#define KORVIND_APP_ROW_PIPELINE_H

#include <cstddef>
#include <cstdio>

#include "app/half_engine.h"
#include "imagelib/pgm.h"

namespace korvind {

// Rows per task handed to one thread: a multiple of every lane count the fast
// engine uses, so only the last task of a window has leftover rows.
constexpr int task_rows = 64;

// The fewest rows a window holds when rows are many: one full batch of the
// fast engine's widest lane count.
constexpr int min_window_rows = 32;

// What the row loop needs, fixed for the whole run.
struct row_pass {
  half_engine engine = half_engine::fast;
  int cols = 0;
  int rows = 0;
  int axis = 0;  // columns 0 .. axis-1 form the left half
  gray maxval = 0;
  int format = 0;
  bool left_on = true;
  bool right_on = true;
  float left_weight = 1.0f;
  float right_weight = 1.0f;
  const double* left_table = nullptr;
  const double* right_table = nullptr;
  int threads = 1;
  int window_rows = task_rows;  // rows read, inverted and written together
  bool progress = false;  // draw the progress line (standard error is a terminal)
};

// The output sample for an inverted value: value / weight in double,
// truncated toward zero, and 0 where that is negative, not a number or
// outside the signed 32-bit range.
gray to_sample(float value, float weight);

// Windows of rows the row loop keeps in flight: two with threads, so that
// one is read and written while the other is inverted.
int window_buffers(int threads);

// Streams every row from in to standard output: reads a window of rows, lays
// each half into work outer edge first, inverts the halves on pass.threads
// threads, scales and writes the rows in order. work holds
// window_buffers(pass.threads) * window_rows * cols floats; scratch holds
// scratch_per_thread doubles for each thread a window can use, that is
// min(pass.threads, 2 * ceil(window_rows / task_rows)). in_row and out_row hold cols
// samples each. When a row cannot be read, the rows before it are written and
// flushed before the failure is reported.
void run_rows(const row_pass& pass, std::FILE* in, gray* in_row, gray* out_row, float* work,
              double* scratch, std::size_t scratch_per_thread);

}  // namespace korvind

#endif
