/*
 * Cuts the inversion of one window of rows into tasks and carries them out. set_window lays down
 * the numbering, and run_window_task decodes a task number back into a half and a batch of rows,
 * then solves or projects that batch in place. Tasks write separate stretches of the planes and
 * meet only in the atomic zeroed count, so their order is free. set_window has to run before any
 * task, whether the pool or run_window_here runs it.
 */
#include "engine/window_job.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "inversion/propagate_noise_rows.h"

namespace korvind {

namespace {

// Turns the input in job->data's rows first .. first+count-1 (the half at
// offset, width n) into the residual: the input less the projection of the
// result now in rows. The result is copied after the projection's scratch
// and projected there; the difference is taken in double, rounded once.
void residual_of_rows(const image_plan& plan, float* const* rows, int count, int n,
                      const double* table, const window_job* job, int first, int offset,
                      double* scratch) {
  const std::size_t width = static_cast<std::size_t>(plan.work_cols);
  float* copies = reinterpret_cast<float*>(scratch + solver_projection_scratch_size(plan.solver, n));
  float* projected[task_rows];
  for (int r = 0; r < count; ++r) {
    // Copies lie n floats apart, unlike the planes, whose rows are work_cols apart. The copy is
    // needed because project_halves overwrites the rows it is given, and rows must keep the
    // result.
    projected[r] = copies + static_cast<std::size_t>(r) * static_cast<std::size_t>(n);
    std::memcpy(projected[r], rows[r], static_cast<std::size_t>(n) * sizeof(float));
  }
  project_halves(plan.solver, projected, count, n, table, scratch);
  for (int r = 0; r < count; ++r) {
    float* data = job->data + static_cast<std::size_t>(first + r) * width +
                  static_cast<std::size_t>(offset);
    for (int k = 0; k < n; ++k)
      data[k] = static_cast<float>(static_cast<double>(data[k]) -
                                   static_cast<double>(projected[r][k]));
  }
}

void run_window_task(const void* context, int task, double* scratch) {
  const window_job* job = static_cast<const window_job*>(context);
  const image_work& work = *job->work;
  const image_plan& plan = *work.plan;
  const std::size_t width = static_cast<std::size_t>(plan.work_cols);
  // If task_rows were 4, 10 rows would make 3 chunks: with both halves on, task 5 is the right
  // half (5 / 3 = 1) from row 8 (5 % 3 = 2) and takes the 2 rows left.
  const int side = job->first_side + task / job->chunks;
  const int first = (task % job->chunks) * task_rows;
  const int count = std::min(task_rows, job->count - first);
  const int offset = side == 0 ? 0 : plan.left_cols;
  float* rows[task_rows];
  for (int r = 0; r < count; ++r)
    rows[r] = job->rows + static_cast<std::size_t>(first + r) * width +
              static_cast<std::size_t>(offset);
  const int n = side == 0 ? plan.left_cols : plan.right_cols;
  const double* table = side == 0 ? work.left_table : work.right_table;
  if (plan.project) {
    const double scale = side == 0 ? plan.left_scale : plan.right_scale;
    for (int r = 0; r < count; ++r)
      for (int k = 0; k < n; ++k)
        rows[r][k] = static_cast<float>(static_cast<double>(rows[r][k]) / scale);
    project_halves(plan.solver, rows, count, n, table, scratch);
    return;
  }
  const std::int64_t zeroed = solve_halves(plan.solver, plan.peel, rows, count, n, table, scratch);
  // Relaxed order is enough for a plain sum, as no other data is published through it.
  if (zeroed != 0) work.zeroed->fetch_add(zeroed, std::memory_order_relaxed);
  // Has to follow solve_halves, as it projects the result that call left in rows.
  if (plan.residual) residual_of_rows(plan, rows, count, n, table, job, first, offset, scratch);
  if (plan.sigma) {
    const double* variances[task_rows];
    float* sigmas[task_rows];
    for (int r = 0; r < count; ++r) {
      const std::size_t at = static_cast<std::size_t>(first + r) * width + static_cast<std::size_t>(offset);
      variances[r] = job->variances + at;
      sigmas[r] = job->sigmas + at;
    }
    propagate_noise_rows(variances, sigmas, count, n, side == 0 ? work.left_noise : work.right_noise,
                         scratch);
  }
}

}  // namespace

// job->job.context points back at job, so the window must stay at its address until its tasks are
// finished.
void set_window(window_job* job, const image_work* work, const window_planes& planes, int count) {
  const image_plan& plan = *work->plan;
  const bool left = plan.left_on && plan.left_cols > 0;
  const bool right = plan.right_on && plan.right_cols > 0;
  job->work = work;
  job->rows = planes.rows;
  job->data = planes.data;
  job->variances = planes.variances;
  job->sigmas = planes.sigmas;
  job->count = count;
  job->chunks = (count + task_rows - 1) / task_rows;
  job->first_side = left ? 0 : 1;
  job->job.run = run_window_task;
  job->job.context = job;
  // With count 0 or neither half on this is 0 tasks, and nothing runs.
  job->job.tasks = job->chunks * ((left ? 1 : 0) + (right ? 1 : 0));
  job->job.handed = 0;
  job->job.done = 0;
}

void run_window_here(window_job* job, double* scratch) {
  for (int t = 0; t < job->job.tasks; ++t) run_window_task(job, t, scratch);
}

}  // namespace korvind
