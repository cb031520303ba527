#ifndef KORVIND_APP_WINDOW_JOB_H
#define KORVIND_APP_WINDOW_JOB_H

#include "app/run_plan.h"

namespace korvind {

// The inversion of one window of rows, cut into tasks of task_rows rows of
// one half. Tasks are independent: any thread may run any of them, each with
// scratch of its own. Nothing here allocates or reports.
struct window_job {
  const run_plan* plan = nullptr;
  const double* left_table = nullptr;
  const double* right_table = nullptr;
  float* work = nullptr;      // count rows of plan->header.cols floats, laid out by halves
  int count = 0;
  int chunks = 0;      // tasks per half inverted
  int first_side = 0;  // 0 left, 1 right: the first half inverted
  int tasks = 0;       // chunks for each half inverted
  // Kept by the worker pool, under its lock.
  int handed = 0;  // tasks handed out
  int done = 0;    // tasks finished
};

// Points job at count rows in work and counts its tasks afresh.
void set_window(window_job* job, float* work, int count);

// Runs task task (0 <= task < job->tasks) with scratch, plan->scratch_doubles
// doubles at least that only the calling thread uses meanwhile.
void run_window_task(const window_job* job, int task, double* scratch);

}  // namespace korvind

#endif
