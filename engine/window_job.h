#ifndef KORVIND_ENGINE_WINDOW_JOB_H
#define KORVIND_ENGINE_WINDOW_JOB_H

#include <atomic>
#include <cstdint>

#include "engine/image_plan.h"
#include "engine/worker_pool.h"

namespace korvind {

// What every window of one image is inverted with: its plan and the tables
// of both halves. The one view of an image's work: windows point at it.
struct image_work {
  const image_plan* plan = nullptr;
  const double* left_table = nullptr;
  const double* right_table = nullptr;
  // The ring values the zero peel set to 0, added up by every task.
  std::atomic<std::int64_t>* zeroed = nullptr;
  // With the uncertainty: the halves' noise tables.
  const double* left_noise = nullptr;
  const double* right_noise = nullptr;
};

// The inversion of one window of rows, cut into tasks of task_rows rows of
// one half. Tasks are independent: any thread may run any of them, with
// scratch of its own (plan->scratch_doubles at least).
struct window_job {
  pool_job job;  // what the pool runs; job.context is this window
  const image_work* work = nullptr;
  float* rows = nullptr;  // count rows of plan->work_cols floats, laid out by halves
  float* data = nullptr;  // with the residual: the input laid out alike, turned into it
  // With the uncertainty: the pixels' variances laid out alike, and the
  // sigmas the tasks propagate from them.
  const double* variances = nullptr;
  float* sigmas = nullptr;
  int count = 0;
  int chunks = 0;      // tasks per half inverted
  int first_side = 0;  // 0 left, 1 right: the first half inverted
};

// The planes of one window: the rows, and those the outputs ask for.
struct window_planes {
  float* rows = nullptr;
  float* data = nullptr;
  double* variances = nullptr;
  float* sigmas = nullptr;
};

// Points job at count rows of the window's planes and counts its tasks
// afresh.
void set_window(window_job* job, const image_work* work, const window_planes& planes, int count);

// Runs every task of job on the calling thread, with its scratch.
void run_window_here(window_job* job, double* scratch);

}  // namespace korvind

#endif
