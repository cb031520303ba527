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

// The inversion of one window. With threads it runs on pass.threads worker
// threads while the calling thread reads and writes; otherwise the calling
// thread does it all when it finishes the inversion.
struct window_inversion {
  window_tasks tasks;
  std::vector<std::thread> workers;
  int wanted_workers = 0;
  // Should a report unwind the run (fuzz builds), the workers still finish
  // their tasks before the buffers they use go away.
  ~window_inversion() {
    for (std::thread& w : workers)
      if (w.joinable()) w.join();
  }
};

void start_inversion(window_inversion* inv, const row_pass& pass, float* work, int count,
                     double* scratch, std::size_t scratch_per_thread) {
  window_tasks& tasks = inv->tasks;
  tasks.pass = &pass;
  tasks.work = work;
  tasks.count = count;
  tasks.chunks = (count + task_rows - 1) / task_rows;
  tasks.sides[0] = pass.left_on && pass.axis > 0;
  tasks.sides[1] = pass.right_on && pass.cols > pass.axis;
  tasks.next.store(0);
  tasks.scratch = scratch;
  tasks.scratch_per_thread = scratch_per_thread;

  const double left = static_cast<double>(pass.axis);
  const double right = static_cast<double>(pass.cols - pass.axis);
  const double terms = static_cast<double>(count) * (left * left + right * right) / 2.0;
  inv->wanted_workers = pass.threads > 1 && terms >= min_terms_for_threads
                            ? std::min(pass.threads, 2 * tasks.chunks)
                            : 0;
  inv->workers.clear();
  for (int t = 0; t < inv->wanted_workers; ++t) {
    try {
      inv->workers.emplace_back(run_tasks, &tasks, t);
    } catch (const std::system_error&) {
      break;
    }
  }
}

// Lets the workers stop after the task they are on, and waits for them.
void abandon_inversion(window_inversion* inv) {
  inv->tasks.next.store(2 * inv->tasks.chunks);
  for (std::thread& w : inv->workers) w.join();
  inv->workers.clear();
}

void finish_inversion(window_inversion* inv) {
  // A thread the system refused is no failure: the calling thread takes its
  // scratch slot and the tasks left.
  const int started = static_cast<int>(inv->workers.size());
  if (started < inv->wanted_workers || inv->wanted_workers == 0) run_tasks(&inv->tasks, started);
  for (std::thread& w : inv->workers) w.join();
  inv->workers.clear();
}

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

void collect_row(const float* work, const row_pass& pass, gray* out_row) {
  const int cols = pass.cols;
  const int axis = pass.axis;
  for (int k = 0; k < axis; ++k) out_row[k] = to_sample(work[k], pass.left_weight);
  const float* right = work + axis;
  gray* mirrored = out_row + cols - 1;
  for (int i = 0; i < cols - axis; ++i) mirrored[-i] = to_sample(right[i], pass.right_weight);
}

// A window of rows on its way through: read, inverted, written.
struct window {
  float* work = nullptr;  // window_rows rows of cols floats
  int top = 0;            // image row of its first row
  int count = 0;          // rows read into it
  bool failed = false;    // the row after them could not be read
  std::string why;
};

void read_window(const row_pass& pass, std::FILE* in, gray* in_row, window* w, int top) {
  const std::size_t cols = static_cast<std::size_t>(pass.cols);
  const int wanted = std::min(pass.window_rows, pass.rows - top);
  w->top = top;
  w->count = 0;
  w->failed = false;
  while (w->count < wanted) {
    if (!read_pgm_row(in, in_row, pass.cols, pass.maxval, pass.format, &w->why)) {
      w->failed = true;
      return;
    }
    lay_out_row(in_row, pass.cols, pass.axis, w->work + static_cast<std::size_t>(w->count) * cols);
    ++w->count;
  }
}

// False, with the reason in *why, when standard output fails.
bool write_window(const row_pass& pass, const window& w, gray* out_row, std::string* why) {
  const std::size_t cols = static_cast<std::size_t>(pass.cols);
  for (int r = 0; r < w.count; ++r) {
    collect_row(w.work + static_cast<std::size_t>(r) * cols, pass, out_row);
    if (!write_pgm_row(stdout, out_row, pass.cols, pass.maxval, why)) return false;
  }
  return true;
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

int window_buffers(int threads) { return threads > 1 ? 2 : 1; }

void run_rows(const row_pass& pass, std::FILE* in, gray* in_row, gray* out_row, float* work,
              double* scratch, std::size_t scratch_per_thread) {
  // Rows of no columns hold no bytes to read or write: skipping them is exact,
  // and up to 2^31 of them would otherwise keep the run busy for minutes.
  if (pass.cols == 0) return;
  // With threads, the next window is read and the last one written while the
  // workers invert the current one: reading and writing cost as much as a
  // good part of the inversion.
  const bool overlap = window_buffers(pass.threads) == 2;
  window buffers[2];
  buffers[0].work = work;
  buffers[1].work = work + static_cast<std::size_t>(pass.window_rows) *
                               static_cast<std::size_t>(pass.cols);
  window* cur = &buffers[0];
  window* next = &buffers[1];
  window_inversion inv;
  progress_meter meter = start_progress(pass.progress, pass.rows);

  read_window(pass, in, in_row, cur, 0);
  start_inversion(&inv, pass, cur->work, cur->count, scratch, scratch_per_thread);
  for (;;) {
    // Advanced by the rows taken, so it never passes rows, which may be INT_MAX.
    const int next_top = cur->top + cur->count;
    const bool more = !cur->failed && next_top < pass.rows;
    const bool ahead = overlap && more;
    if (ahead) read_window(pass, in, in_row, next, next_top);
    finish_inversion(&inv);
    if (ahead) start_inversion(&inv, pass, next->work, next->count, scratch, scratch_per_thread);
    std::string write_error;
    if (!write_window(pass, *cur, out_row, &write_error)) {
      // The run ends here: no worker may still be running when it does.
      abandon_inversion(&inv);
      pm_error("%s", write_error.c_str());
    }
    // The rows before a faulty one are out and flushed before the report.
    if (cur->failed) pm_error("row %d of %d: %s", next_top + 1, pass.rows, cur->why.c_str());
    show_progress(&meter, next_top);
    if (!more) break;
    if (ahead) {
      std::swap(cur, next);
    } else {
      read_window(pass, in, in_row, cur, next_top);
      start_inversion(&inv, pass, cur->work, cur->count, scratch, scratch_per_thread);
    }
  }
  end_progress(&meter);
}

}  // namespace korvind
