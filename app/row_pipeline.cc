#include "app/row_pipeline.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/run_report.h"
#include "imagelib/vector_clones.h"
#include "inversion/output_values.h"

namespace korvind {

namespace {

// Left half as it stands (outer edge = column 0), right half mirrored (outer
// edge = last column), both converted to single precision.
// Samples are at most 65535 (the reader checks them against maxval), so the
// signed conversion, which has a vector instruction, gives the same floats.
KORVIND_VECTOR_CLONES
void lay_out_row(const gray* in_row, int cols, int axis, float* work) {
  for (int k = 0; k < axis; ++k) work[k] = static_cast<float>(static_cast<std::int32_t>(in_row[k]));
  float* right = work + axis;
  const gray* mirrored = in_row + cols - 1;
  for (int i = 0; i < cols - axis; ++i)
    right[i] = static_cast<float>(static_cast<std::int32_t>(mirrored[-i]));
}

KORVIND_VECTOR_CLONES
void collect_row(const float* work, const run_plan& plan, gray* out_row) {
  const int cols = plan.header.cols;
  const int axis = plan.axis;
  for (int k = 0; k < axis; ++k) out_row[k] = to_sample(work[k], plan.left_weight);
  const float* right = work + axis;
  gray* mirrored = out_row + cols - 1;
  for (int i = 0; i < cols - axis; ++i) mirrored[-i] = to_sample(right[i], plan.right_weight);
}

// A window of rows on its way through: read, inverted, written.
struct window {
  float* work = nullptr;  // window_rows rows of cols floats
  int top = 0;            // image row of its first row
  int count = 0;          // rows read into it
  bool failed = false;    // the row after them could not be read
  std::string why;
  window_job job;
};

void read_window(const row_pass& pass, pgm_reader* reader, window* w, int top) {
  const run_plan& plan = *pass.plan;
  const std::size_t cols = static_cast<std::size_t>(plan.header.cols);
  const int wanted = std::min(plan.window_rows, plan.header.rows - top);
  w->top = top;
  w->count = 0;
  w->failed = false;
  const rows_ahead* ahead = pass.ahead;
  while (w->count < wanted) {
    const int r = top + w->count;
    const gray* row = pass.in_row;
    if (ahead != nullptr && r < ahead->count) {
      row = ahead->samples.get() + static_cast<std::size_t>(r) * cols;
    } else if (ahead != nullptr && ahead->failed && r == ahead->count) {
      w->why = ahead->why;
      w->failed = true;
      return;
    } else if (!read_pgm_row(reader, plan.header, pass.in_row, &w->why)) {
      w->failed = true;
      return;
    }
    lay_out_row(row, plan.header.cols, plan.axis,
                w->work + static_cast<std::size_t>(w->count) * cols);
    ++w->count;
  }
}

// False, with the reason in *why, when the output fails.
bool write_window(const row_pass& pass, const window& w, pgm_writer* writer, std::string* why) {
  const run_plan& plan = *pass.plan;
  const std::size_t cols = static_cast<std::size_t>(plan.header.cols);
  if (float_writer* values = pass.values_out; values != nullptr) {
    values->values.resize(cols);
    for (int r = 0; r < w.count; ++r) {
      collect_values(w.work + static_cast<std::size_t>(r) * cols, plan.header.cols, plan.axis,
                     plan.left_scale, plan.right_scale, values->values.data());
      put_float_row(values, plan.header.cols);
    }
    return write_float_pending(values, why);
  }
  for (int r = 0; r < w.count; ++r) {
    collect_row(w.work + static_cast<std::size_t>(r) * cols, plan, pass.out_row);
    put_pgm_row(writer, pass.out_row, plan.header.cols, plan.header.maxval);
  }
  return write_pgm_pending(writer, why);
}

}  // namespace

gray to_sample(float value, float weight) {
  const double q = static_cast<double>(value) / static_cast<double>(weight);
  // Truncation gives a positive int32 exactly for q in [1, 2^31); everything
  // else (negative, below 1, too large, NaN) ends as 0 after the clip. Written
  // without a branch so that the row loops become vector code.
  const bool positive = q >= 1.0 && q < 2147483648.0;
  const std::int32_t v = static_cast<std::int32_t>(positive ? q : 0.0);
  return positive ? static_cast<gray>(v) : 0;
}

void run_rows(const row_pass& pass, int image, worker_pool* pool, pgm_reader* reader,
              pgm_writer* writer, reporter* rep, progress_meter* meter) {
  const run_plan& plan = *pass.plan;
  // Rows of no columns hold no bytes to read or write: skipping them is exact,
  // and up to 2^31 of them would otherwise keep the run busy for minutes.
  if (plan.windows == 0) return;
  const bool workers =
      plan.workers > 0 && grow_pool(rep, pool, plan.workers, plan.scratch_doubles) > 0;
  window buffers[max_windows];
  for (int i = 0; i < plan.windows; ++i) {
    buffers[i].work = pass.work + static_cast<std::size_t>(i) *
                                      static_cast<std::size_t>(plan.window_rows) *
                                      static_cast<std::size_t>(plan.header.cols);
    window_job& job = buffers[i].job;
    job.plan = &plan;
    job.left_table = pass.left_table;
    job.right_table = pass.right_table;
  }
  // Windows in flight, oldest first, as a ring over the buffers. The calling
  // thread reads windows ahead while there is a buffer free and writes the
  // oldest once it is inverted; the workers take the tasks of every window
  // queued, so reading and writing hide behind the inversion.
  int oldest = 0, in_flight = 0;
  int next_top = 0;  // the image row the next window starts at
  bool reading = true;
  for (;;) {
    while (reading && in_flight < plan.windows) {
      window& w = buffers[(oldest + in_flight) % plan.windows];
      read_window(pass, reader, &w, next_top);
      // Advanced by the rows taken, so it never passes rows, which may be INT_MAX.
      next_top += w.count;
      reading = !w.failed && next_top < plan.header.rows;
      set_window(&w.job, w.work, w.count);
      if (workers) {
        queue_job(pool, &w.job);
      } else {
        for (int t = 0; t < w.job.tasks; ++t) run_window_task(&w.job, t, pass.scratch);
      }
      ++in_flight;
    }
    if (in_flight == 0) break;
    window& w = buffers[oldest];
    if (workers) wait_for_job(pool, &w.job);
    std::string write_error;
    if (!write_window(pass, w, writer, &write_error)) {
      // The run ends here: no worker may still be running when it does.
      if (workers) drop_jobs(pool);
      pm_error(rep, "%s", write_error.c_str());
    }
    // The rows before a faulty one are out and flushed before the report;
    // no window was read after it, so no worker is busy.
    if (w.failed)
      pm_error(rep, "%srow %d of %d: %s", image_prefix(image, ", ").c_str(), w.top + w.count + 1,
               plan.header.rows, w.why.c_str());
    show_progress(meter, w.top + w.count);
    oldest = (oldest + 1) % plan.windows;
    --in_flight;
  }
}

}  // namespace korvind
