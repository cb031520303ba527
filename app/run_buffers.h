#ifndef KORVIND_APP_RUN_BUFFERS_H
#define KORVIND_APP_RUN_BUFFERS_H

#include "app/machine.h"
#include "app/row_pipeline.h"
#include "app/run_plan.h"
#include "imagelib/report.h"

namespace korvind {

// The table of one half width.
struct half_table {
  owned_block<double> block;
  int width = 0;  // 0: none
};

// The memory of a run: the halves' tables and the buffers of the row loop.
// Kept from one image to the next, so that a table is built again only when
// a half's width changes; two halves of one width share one table.
struct run_buffers {
  half_table tables[2];
  owned_block<gray> rows;  // input row, then output row
  owned_block<float> work;
  owned_block<double> scratch;
  // Elements allocated in each of the three above.
  std::size_t row_count = 0;
  std::size_t work_count = 0;
  std::size_t scratch_count = 0;
};

// Gives buffers the sizes plan asks for (keeping those that have them
// already, so that a stream of like images allocates once) and builds the
// tables it lacks, cut
// into a share for each of the plan's workers, built at once. An allocation
// that fails is reported with pm_error("out of memory").
void prepare_buffers(reporter* rep, const run_plan& plan, run_buffers* buffers);

// The row loop's view of plan and buffers.
row_pass row_pass_for(const run_plan& plan, const run_buffers& buffers);

}  // namespace korvind

#endif
