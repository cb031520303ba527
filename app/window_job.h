#ifndef KORVIND_APP_WINDOW_JOB_H
#define KORVIND_APP_WINDOW_JOB_H

#include <atomic>

#include "app/run_plan.h"

namespace korvind {

// The inversion of one window of rows, cut into tasks of task_rows rows
// of one half. Any number of threads take tasks from it until none is left;
// each inverts with its own scratch slot. Nothing here allocates or reports.
struct window_job {
  const run_plan* plan = nullptr;
  const double* left_table = nullptr;
  const double* right_table = nullptr;
  double* scratch = nullptr;  // plan->scratch_slots slots of plan->scratch_doubles
  float* work = nullptr;      // count rows of plan->header.cols floats, laid out by halves
  int count = 0;
  int chunks = 0;             // tasks per half
  bool sides[2] = {false, false};  // left, right: inverted at all
  std::atomic<int> next{0};   // the next task to hand out
};

// Points job at count rows in work and rewinds its tasks.
void set_window(window_job* job, float* work, int count);

// Takes and runs tasks until none is left, with scratch slot slot.
void run_window_tasks(window_job* job, int slot);

// Hands out no further task; tasks already taken run to their end.
void drop_remaining_tasks(window_job* job);

}  // namespace korvind

#endif
