#include "engine/row_pipeline.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "engine/faults.h"
#include "engine/settings_check.h"

namespace korvind {

namespace {

// A window of rows on its way through: read, inverted, written.
struct window {
  // window_rows rows of work_cols floats, and the planes the outputs ask
  // for, laid out alike (see image_plan).
  window_planes planes;
  int top = 0;            // image row of its first row
  int count = 0;          // rows read into it
  bool failed = false;    // the row after them could not be read
  std::string why;
  int column = 0;         // a sample that is not finite: its column, 1 ..
  window_job job;
};

void read_window(const image_plan& plan, row_source* source, window* w, int top) {
  const std::size_t width = static_cast<std::size_t>(plan.work_cols);
  const row_layout layout{plan.cols, plan.left_cols, plan.right_cols};
  const int wanted = std::min(plan.window_rows, plan.rows - top);
  w->top = top;
  w->count = 0;
  w->failed = false;
  w->column = 0;
  while (w->count < wanted) {
    rows_in block;
    fault error;
    const int asked = wanted - w->count;
    const int n = std::max(0, std::min(asked, source->next_rows(top + w->count, asked, &block,
                                                                &error)));
    if (n > 0 && !known_sample_type(block.type)) {
      w->failed = true;
      w->why = "unknown sample type " + std::to_string(static_cast<int>(block.type));
      return;
    }
    if (n > 0) {
      const std::size_t first = static_cast<std::size_t>(w->count) * width;
      float* at = w->planes.rows + first;
      lay_out_rows(block, n, layout, plan.background, at);
      // A value that is not a finite number would spread through its half:
      // the rows before it go on, and it is named.
      int good = n;
      if (block.type == sample_type::f32 || block.type == sample_type::f64)
        good = finite_rows(block, n, layout, at, &w->why, &w->column);
      // The rows that go on take their residual's input and their
      // variances along.
      if (plan.residual)
        std::memcpy(w->planes.data + first, at,
                    static_cast<std::size_t>(good) * width * sizeof(float));
      if (plan.sigma)
        lay_out_variances(block, good, layout, plan.noise, w->planes.variances + first);
      if (good < n) {
        w->count += good;
        w->failed = true;
        return;
      }
    }
    w->count += n;
    if (error || n == 0) {
      w->failed = true;
      w->why = error ? error.message : "the row source gave no rows";
      return;
    }
  }
}

fault write_window(const image_plan& plan, const row_output& output, const window& w,
                   row_sink* sink, clip_count* clips) {
  const std::size_t width = static_cast<std::size_t>(plan.work_cols);
  for (int r = 0; r < w.count;) {
    rows_out block;
    const int asked = w.count - r;
    const int n = std::min(asked, sink->place_rows(w.top + r, asked, &block));
    if (n <= 0) return make_fault(fault_kind::output, fault_place::run, "the row sink took no rows");
    const std::size_t first = static_cast<std::size_t>(r) * width;
    collect_rows(w.planes.rows + first, n, output, block, clips);
    if (plan.residual) collect_residual(w.planes.data + first, n, output, block);
    if (plan.sigma)
      collect_sigma(w.planes.sigmas + first, w.planes.variances + first, n, output, block);
    fault error = sink->rows_done(w.top + r, n);
    if (error) return error;
    r += n;
  }
  return sink->window_done(w.top + w.count);
}

rows_outcome stream_rows(const image_work& work, const row_output& output, window* buffers,
                         double* scratch, worker_pool* pool, bool workers, row_source* source,
                         row_sink* sink, const call_hooks& hooks) {
  const image_plan& plan = *work.plan;
  rows_outcome outcome;
  // Windows in flight, oldest first, as a ring over the buffers. The calling
  // thread reads windows ahead while there is a buffer free and writes the
  // oldest once it is inverted; the workers take the tasks of every window
  // queued, so reading and writing hide behind the inversion.
  int oldest = 0, in_flight = 0;
  int next_top = 0;  // the image row the next window starts at
  bool reading = true;
  for (;;) {
    while (reading && in_flight < plan.windows) {
      window& w = buffers[(oldest + in_flight) % plan.windows];
      read_window(plan, source, &w, next_top);
      // Advanced by the rows taken, so it never passes rows, which may be INT_MAX.
      next_top += w.count;
      reading = !w.failed && next_top < plan.rows;
      set_window(&w.job, &work, w.planes, w.count);
      if (workers)
        queue_job(pool, &w.job.job);
      else
        run_window_here(&w.job, scratch);
      ++in_flight;
    }
    if (in_flight == 0) break;
    window& w = buffers[oldest];
    if (workers) wait_for_job(pool, &w.job.job);
    outcome.error = write_window(plan, output, w, sink, &outcome.clips);
    if (outcome.error) break;
    outcome.rows_done += w.count;
    // The rows before a faulty one are out; no window was read after it.
    if (w.failed) {
      outcome.error = row_fault(w.top + w.count + 1, plan.rows, w.why);
      outcome.error.column = w.column;
      break;
    }
    oldest = (oldest + 1) % plan.windows;
    --in_flight;
    if (in_flight + (reading ? 1 : 0) > 0 && hooks.cancel && hooks.cancel()) {
      outcome.error = make_fault(fault_kind::cancelled, fault_place::image, "cancelled");
      break;
    }
  }
  return outcome;
}

}  // namespace

rows_outcome run_rows(const image_work& work, const row_output& output, float* windows,
                      double* scratch, worker_pool* pool, int workers, row_source* source,
                      row_sink* sink, const call_hooks& hooks) {
  const image_plan& plan = *work.plan;
  // Rows of no columns hold no bytes to read or write: skipping them is exact,
  // and up to 2^31 of them would otherwise keep the engine busy for minutes.
  if (plan.windows == 0) return rows_outcome{};
  window buffers[max_windows];
  for (int i = 0; i < plan.windows; ++i) {
    float* plane = windows + static_cast<std::size_t>(i * plan.planes) * plan.plane_floats;
    window_planes& p = buffers[i].planes;
    p.rows = plane;
    plane += plan.plane_floats;
    if (plan.residual) {
      p.data = plane;
      plane += plan.plane_floats;
    }
    if (plan.sigma) {
      // Two planes of floats hold one of doubles; plane_floats is even.
      p.variances = reinterpret_cast<double*>(plane);
      p.sigmas = plane + 2 * plan.plane_floats;
    }
  }
  const bool with_workers = workers > 0;
  rows_outcome outcome;
  try {
    outcome = stream_rows(work, output, buffers, scratch, pool, with_workers, source, sink, hooks);
  } catch (...) {
    // No worker may touch the windows once they are gone.
    if (with_workers) drop_jobs(pool);
    throw;
  }
  if (with_workers) drop_jobs(pool);
  return outcome;
}

}  // namespace korvind
