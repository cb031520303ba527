#include "app/row_pipeline.h"

#include "app/run_report.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace korvind {

namespace {

// Left half as it stands (outer edge = column 0), right half mirrored (outer
// edge = last column), both converted to single precision.
// Samples are at most 65535 (the reader checks them against maxval), so the
// signed conversion, which has a vector instruction, gives the same floats.
void lay_out_row(const gray* in_row, int cols, int axis, float* work) {
  for (int k = 0; k < axis; ++k) work[k] = static_cast<float>(static_cast<std::int32_t>(in_row[k]));
  float* right = work + axis;
  const gray* mirrored = in_row + cols - 1;
  for (int i = 0; i < cols - axis; ++i)
    right[i] = static_cast<float>(static_cast<std::int32_t>(mirrored[-i]));
}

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
};

void read_window(const row_pass& pass, pgm_reader* reader, window* w, int top) {
  const run_plan& plan = *pass.plan;
  const std::size_t cols = static_cast<std::size_t>(plan.header.cols);
  const int wanted = std::min(plan.window_rows, plan.header.rows - top);
  w->top = top;
  w->count = 0;
  w->failed = false;
  while (w->count < wanted) {
    if (!read_pgm_row(reader, plan.header, pass.in_row, &w->why)) {
      w->failed = true;
      return;
    }
    lay_out_row(pass.in_row, plan.header.cols, plan.axis,
                w->work + static_cast<std::size_t>(w->count) * cols);
    ++w->count;
  }
}

// False, with the reason in *why, when the output fails.
bool write_window(const row_pass& pass, const window& w, pgm_writer* writer, std::string* why) {
  const run_plan& plan = *pass.plan;
  const std::size_t cols = static_cast<std::size_t>(plan.header.cols);
  for (int r = 0; r < w.count; ++r) {
    collect_row(w.work + static_cast<std::size_t>(r) * cols, plan, pass.out_row);
    put_pgm_row(writer, pass.out_row, plan.header.cols, plan.header.maxval);
  }
  return write_pgm_pending(writer, why);
}

// The inversion of one window: on the workers when the plan has them and the
// pool could start any, else on the calling thread when it is finished.
struct inversion {
  window_job job;
  worker_pool* pool = nullptr;
  int taken = 0;  // workers running the job
};

void start_inversion(inversion* inv, const window& w) {
  set_window(&inv->job, w.work, w.count);
  const int workers = inv->job.plan->workers;
  inv->taken = 0;
  if (workers == 0) return;
  grow_pool(inv->pool, workers);
  inv->taken = start_job(inv->pool, &inv->job, workers);
}

void finish_inversion(inversion* inv) {
  if (inv->taken == 0)
    run_window_tasks(&inv->job, 0);
  else
    wait_for_job(inv->pool);
}

// Lets the workers stop after the task they are on, and waits for them.
void abandon_inversion(inversion* inv) {
  drop_remaining_tasks(&inv->job);
  if (inv->taken > 0) wait_for_job(inv->pool);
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
  // With workers, the next window is read and the last one written while they
  // invert the current one: reading and writing cost as much as a good part
  // of the inversion.
  const bool overlap = plan.windows == 2;
  window buffers[2];
  buffers[0].work = pass.work;
  buffers[1].work = pass.work + static_cast<std::size_t>(plan.window_rows) *
                                    static_cast<std::size_t>(plan.header.cols);
  window* cur = &buffers[0];
  window* next = &buffers[1];
  inversion inv;
  inv.job.plan = &plan;
  inv.job.left_table = pass.left_table;
  inv.job.right_table = pass.right_table;
  inv.job.scratch = pass.scratch;
  inv.pool = pool;

  read_window(pass, reader, cur, 0);
  start_inversion(&inv, *cur);
  for (;;) {
    // Advanced by the rows taken, so it never passes rows, which may be INT_MAX.
    const int next_top = cur->top + cur->count;
    const bool more = !cur->failed && next_top < plan.header.rows;
    const bool ahead = overlap && more;
    if (ahead) read_window(pass, reader, next, next_top);
    finish_inversion(&inv);
    if (ahead) start_inversion(&inv, *next);
    std::string write_error;
    if (!write_window(pass, *cur, writer, &write_error)) {
      // The run ends here: no worker may still be running when it does.
      abandon_inversion(&inv);
      pm_error(rep, "%s", write_error.c_str());
    }
    // The rows before a faulty one are out and flushed before the report.
    if (cur->failed)
      pm_error(rep, "%srow %d of %d: %s", image_prefix(image, ", ").c_str(), next_top + 1,
               plan.header.rows, cur->why.c_str());
    show_progress(meter, next_top);
    if (!more) break;
    if (ahead) {
      std::swap(cur, next);
    } else {
      read_window(pass, reader, cur, next_top);
      start_inversion(&inv, *cur);
    }
  }
}

}  // namespace korvind
