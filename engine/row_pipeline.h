#ifndef KORVIND_ENGINE_ROW_PIPELINE_H
#define KORVIND_ENGINE_ROW_PIPELINE_H

#include "engine/row_convert.h"
#include "engine/window_job.h"
#include "engine/worker_pool.h"
#include "korvind/korvind.h"

namespace korvind {

// What the row loop of one image writes into and reports back.
struct rows_outcome {
  fault error;
  int rows_done = 0;
  clip_count clips;
};

// Streams every row of one image from source to sink: reads a window of rows,
// lays each half into the window outer edge first, inverts the halves (on
// workers of the pool when workers > 0, while the calling thread reads the
// next window and writes the last, up to max_windows in flight; else on the
// calling thread with scratch), turns them into the output and hands the
// rows to the sink in order. windows holds plan.windows windows of
// plan.window_rows rows of plan.cols floats. When a row cannot be read, the
// rows before it go out first; the fault then names the row. Between windows
// hooks.cancel is asked whether to stop. Returns with no task of the pool
// queued or running, also when the source, sink or a hook throws.
rows_outcome run_rows(const image_work& work, const row_output& output, float* windows,
                      double* scratch, worker_pool* pool, int workers, row_source* source,
                      row_sink* sink, const call_hooks& hooks);

}  // namespace korvind

#endif
