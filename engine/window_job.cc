#include "engine/window_job.h"

#include <algorithm>
#include <cstddef>

namespace korvind {

namespace {

void run_window_task(const void* context, int task, double* scratch) {
  const window_job* job = static_cast<const window_job*>(context);
  const image_work& work = *job->work;
  const image_plan& plan = *work.plan;
  const std::size_t width = static_cast<std::size_t>(plan.work_cols);
  const int side = job->first_side + task / job->chunks;
  const int first = (task % job->chunks) * task_rows;
  const int count = std::min(task_rows, job->count - first);
  const int offset = side == 0 ? 0 : plan.left_cols;
  float* rows[task_rows];
  for (int r = 0; r < count; ++r)
    rows[r] = job->rows + static_cast<std::size_t>(first + r) * width +
              static_cast<std::size_t>(offset);
  const std::int64_t zeroed =
      side == 0 ? solve_halves(plan.solver, plan.peel, rows, count, plan.left_cols,
                               work.left_table, scratch)
                : solve_halves(plan.solver, plan.peel, rows, count, plan.right_cols,
                               work.right_table, scratch);
  if (zeroed != 0) work.zeroed->fetch_add(zeroed, std::memory_order_relaxed);
}

}  // namespace

void set_window(window_job* job, const image_work* work, float* rows, int count) {
  const image_plan& plan = *work->plan;
  const bool left = plan.left_on && plan.left_cols > 0;
  const bool right = plan.right_on && plan.right_cols > 0;
  job->work = work;
  job->rows = rows;
  job->count = count;
  job->chunks = (count + task_rows - 1) / task_rows;
  job->first_side = left ? 0 : 1;
  job->job.run = run_window_task;
  job->job.context = job;
  job->job.tasks = job->chunks * ((left ? 1 : 0) + (right ? 1 : 0));
  job->job.handed = 0;
  job->job.done = 0;
}

void run_window_here(window_job* job, double* scratch) {
  for (int t = 0; t < job->job.tasks; ++t) run_window_task(job, t, scratch);
}

}  // namespace korvind
