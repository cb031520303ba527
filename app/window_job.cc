/*
 * Cuts a window of rows into numbered tasks and turns a task number back into a half and a run of
 * rows, which solve_halves then inverts in place.
 */
#include "app/window_job.h"

#include <algorithm>
#include <cstddef>

namespace korvind {

void set_window(window_job* job, float* work, int count) {
  const run_plan& plan = *job->plan;
  const bool left = plan.left_on && plan.axis > 0;
  const bool right = plan.right_on && plan.header.cols > plan.axis;
  job->work = work;
  job->count = count;
  // Rounded up, so leftover rows get a task: 130 rows make 3 chunks, of 64, 64 and 2 rows.
  job->chunks = (count + task_rows - 1) / task_rows;
  job->first_side = left ? 0 : 1;
  job->tasks = job->chunks * ((left ? 1 : 0) + (right ? 1 : 0));
  job->handed = 0;
  job->done = 0;
}

void run_window_task(const window_job* job, int task, int slot) {
  const run_plan& plan = *job->plan;
  double* scratch = job->scratch + static_cast<std::size_t>(slot) * plan.scratch_doubles;
  const std::size_t cols = static_cast<std::size_t>(plan.header.cols);
  // The first half's tasks are numbered before the second's. With both halves on and 3 chunks,
  // task 4 is side 4 / 3 = 1 and starts at row (4 % 3) * 64 = 64.
  const int side = job->first_side + task / job->chunks;
  const int first = (task % job->chunks) * task_rows;
  const int count = std::min(task_rows, job->count - first);
  const int offset = side == 0 ? 0 : plan.axis;
  float* rows[task_rows];
  for (int r = 0; r < count; ++r)
    rows[r] = job->work + static_cast<std::size_t>(first + r) * cols +
              static_cast<std::size_t>(offset);
  if (side == 0)
    solve_halves(plan.solver, plan.peel, rows, count, plan.axis, job->left_table, scratch);
  else
    solve_halves(plan.solver, plan.peel, rows, count, plan.header.cols - plan.axis,
                 job->right_table, scratch);
}

}  // namespace korvind
