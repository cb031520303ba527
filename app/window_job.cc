#include "app/window_job.h"

#include <algorithm>
#include <cstddef>

namespace korvind {

void set_window(window_job* job, float* work, int count) {
  const run_plan& plan = *job->plan;
  job->work = work;
  job->count = count;
  job->chunks = (count + task_rows - 1) / task_rows;
  job->sides[0] = plan.left_on && plan.axis > 0;
  job->sides[1] = plan.right_on && plan.header.cols > plan.axis;
  job->next.store(0);
}

void run_window_tasks(window_job* job, int slot) {
  const run_plan& plan = *job->plan;
  double* scratch = job->scratch + static_cast<std::size_t>(slot) * plan.scratch_doubles;
  const std::size_t cols = static_cast<std::size_t>(plan.header.cols);
  float* rows[task_rows];
  for (;;) {
    const int t = job->next.fetch_add(1);
    if (t >= 2 * job->chunks) return;
    const int side = t / job->chunks;
    if (!job->sides[side]) continue;
    const int first = (t % job->chunks) * task_rows;
    const int count = std::min(task_rows, job->count - first);
    const int offset = side == 0 ? 0 : plan.axis;
    for (int r = 0; r < count; ++r)
      rows[r] = job->work + static_cast<std::size_t>(first + r) * cols +
                static_cast<std::size_t>(offset);
    if (side == 0)
      solve_halves(plan.solver, rows, count, plan.axis, job->left_table, scratch);
    else
      solve_halves(plan.solver, rows, count, plan.header.cols - plan.axis, job->right_table,
                   scratch);
  }
}

void drop_remaining_tasks(window_job* job) { job->next.store(2 * job->chunks); }

}  // namespace korvind
