#ifndef KORVIND_APP_RUN_BUFFERS_H
#define KORVIND_APP_RUN_BUFFERS_H

#include "app/machine.h"
#include "app/row_pipeline.h"
#include "app/run_plan.h"
#include "imagelib/report.h"

namespace korvind {

// The memory of a run: both halves' tables and the buffers of the row loop.
// Kept from one image to the next, so a table is built again only when its
// half's width changes.
struct run_buffers {
  owned_block<double> left_table;
  owned_block<double> right_table;
  int left_width = 0;  // the width each table was built for
  int right_width = 0;
  owned_block<gray> rows;      // input row, then output row
  owned_block<float> work;
  owned_block<double> scratch;
};

// Gives buffers the sizes plan asks for and builds the tables it needs, both
// at once when the plan has a second worker. An allocation that fails is
// reported with pm_error("out of memory").
void prepare_buffers(reporter* rep, const run_plan& plan, run_buffers* buffers);

// The row loop's view of plan and buffers.
row_pass row_pass_for(const run_plan& plan, const run_buffers& buffers);

}  // namespace korvind

#endif
