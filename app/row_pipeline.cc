#include "app/row_pipeline.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/progress.h"
#include "imagelib/report.h"

namespace korvind {

namespace {

// Below this many terms per window a second thread costs more than it saves.
constexpr double min_terms_for_threads = 2.0e5;

// One task: task_rows rows (fewer at the end) of one half of the window.
struct window_tasks {
  const row_pass* pass;
  float* work;
  int count;                // rows in the window
  int chunks;               // tasks per half
  bool sides[2];            // left, right
  std::atomic<int> next{0};
  double* scratch;
  std::size_t scratch_per_thread;
};

void run_tasks(window_tasks* tasks, int thread) {
  const row_pass& pass = *tasks->pass;
  double* scratch = tasks->scratch + static_cast<std::size_t>(thread) * tasks->scratch_per_thread;
  float* rows[task_rows];
  const std::size_t cols = static_cast<std::size_t>(pass.cols);
  for (;;) {
    const int t = tasks->next.fetch_add(1);
    if (t >= 2 * tasks->chunks) return;
    const int side = t / tasks->chunks;
    if (!tasks->sides[side]) continue;
    const int first = (t % tasks->chunks) * task_rows;
    const int count = std::min(task_rows, tasks->count - first);
    const int offset = side == 0 ? 0 : pass.axis;
    for (int r = 0; r < count; ++r)
      rows[r] = tasks->work + static_cast<std::size_t>(first + r) * cols +
                static_cast<std::size_t>(offset);
    if (side == 0)
      invert_halves(pass.engine, rows, count, pass.axis, pass.left_table, scratch);
    else
      invert_halves(pass.engine, rows, count, pass.cols - pass.axis, pass.right_table, scratch);
  }
}

void invert_window(const row_pass& pass, float* work, int count, double* scratch,
                   std::size_t scratch_per_thread) {
  window_tasks tasks;
  tasks.pass = &pass;
  tasks.work = work;
  tasks.count = count;
  tasks.chunks = (count + task_rows - 1) / task_rows;
  tasks.sides[0] = pass.left_on && pass.axis > 0;
  tasks.sides[1] = pass.right_on && pass.cols > pass.axis;
  tasks.scratch = scratch;
  tasks.scratch_per_thread = scratch_per_thread;

  const double left = static_cast<double>(pass.axis);
  const double right = static_cast<double>(pass.cols - pass.axis);
  const double terms = static_cast<double>(count) * (left * left + right * right) / 2.0;
  const int useful = std::min(pass.threads, 2 * tasks.chunks);
  const int helpers = terms < min_terms_for_threads ? 0 : useful - 1;

  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(std::max(helpers, 0)));
  for (int t = 1; t <= helpers; ++t) {
    // A thread the system refuses is no failure: the others take its tasks.
    try {
      workers.emplace_back(run_tasks, &tasks, t);
    } catch (const std::system_error&) {
      break;
    }
  }
  run_tasks(&tasks, 0);
  for (std::thread& w : workers) w.join();
}

// Left half as it stands (outer edge = column 0), right half mirrored (outer
// edge = last column), both converted to single precision.
void lay_out_row(const gray* in_row, int cols, int axis, float* work) {
  for (int k = 0; k < axis; ++k) work[k] = static_cast<float>(in_row[k]);
  float* right = work + axis;
  for (int c = axis; c < cols; ++c) right[cols - 1 - c] = static_cast<float>(in_row[c]);
}

void collect_row(const float* work, const row_pass& pass, gray* out_row) {
  const int cols = pass.cols;
  const int axis = pass.axis;
  for (int k = 0; k < axis; ++k) out_row[k] = to_sample(work[k], pass.left_weight);
  const float* right = work + axis;
  for (int c = axis; c < cols; ++c)
    out_row[c] = to_sample(right[cols - 1 - c], pass.right_weight);
}

}  // namespace

gray to_sample(float value, float weight) {
  const double q = static_cast<double>(value) / static_cast<double>(weight);
  // Also false for NaN; the bounds are exact doubles just outside int32.
  if (!(q > -2147483649.0 && q < 2147483648.0)) return 0;
  const std::int32_t v = static_cast<std::int32_t>(q);
  return v < 0 ? 0 : static_cast<gray>(v);
}

void run_rows(const row_pass& pass, std::FILE* in, gray* in_row, gray* out_row, float* work,
              double* scratch, std::size_t scratch_per_thread) {
  const std::size_t cols = static_cast<std::size_t>(pass.cols);
  // Rows of no columns hold no bytes to read or write: skipping them is exact,
  // and up to 2^31 of them would otherwise keep the run busy for minutes.
  if (pass.cols == 0) return;
  std::string why;
  progress_meter meter = start_progress(pass.progress, pass.rows);
  // Advanced by the rows taken, so top never passes rows, which may be INT_MAX.
  int wanted = 0;
  for (int top = 0; top < pass.rows; top += wanted) {
    wanted = std::min(pass.window_rows, pass.rows - top);
    int count = 0;
    bool failed = false;
    while (count < wanted) {
      if (!read_pgm_row(in, in_row, pass.cols, pass.maxval, pass.format, &why)) {
        failed = true;
        break;
      }
      lay_out_row(in_row, pass.cols, pass.axis, work + static_cast<std::size_t>(count) * cols);
      ++count;
    }
    invert_window(pass, work, count, scratch, scratch_per_thread);
    for (int r = 0; r < count; ++r) {
      collect_row(work + static_cast<std::size_t>(r) * cols, pass, out_row);
      pgm_writepgmrow(stdout, out_row, pass.cols, pass.maxval, 0);
    }
    if (failed) pm_error("row %d of %d: %s", top + count + 1, pass.rows, why.c_str());
    show_progress(&meter, top + count);
  }
  end_progress(&meter);
}

}  // namespace korvind
