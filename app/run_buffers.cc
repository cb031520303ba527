#include "app/run_buffers.h"

#include <system_error>
#include <thread>

namespace korvind {

namespace {

// The two halves' tables are independent: with a second worker, the right
// one is built beside the left. A thread the system refuses is no failure.
void build_tables(const run_plan& plan, double* left, int left_width, double* right,
                  int right_width) {
  std::thread helper;
  if (plan.workers > 1 && left != nullptr && right != nullptr) {
    try {
      helper = std::thread(build_solver_table, plan.solver, right, right_width);
    } catch (const std::system_error&) {
    }
  }
  if (left != nullptr) build_solver_table(plan.solver, left, left_width);
  if (helper.joinable())
    helper.join();
  else if (right != nullptr)
    build_solver_table(plan.solver, right, right_width);
}

}  // namespace

void prepare_buffers(reporter* rep, const run_plan& plan, run_buffers* b) {
  // Only a table whose width changed is built again; its old one goes first,
  // so memory holds one generation of tables.
  const bool new_left = !b->left_table || b->left_width != plan.left_width;
  const bool new_right = !b->right_table || b->right_width != plan.right_width;
  if (new_left) {
    b->left_table.reset();
    b->left_table = allocate_zeroed<double>(rep, plan.left_table_doubles);
    b->left_width = plan.left_width;
  }
  if (new_right) {
    b->right_table.reset();
    b->right_table = allocate_zeroed<double>(rep, plan.right_table_doubles);
    b->right_width = plan.right_width;
  }
  b->rows.reset();
  b->work.reset();
  b->scratch.reset();
  b->rows = allocate_zeroed<gray>(rep, 2 * plan.row_samples);
  b->work = allocate_zeroed<float>(rep, static_cast<std::size_t>(plan.windows) *
                                            static_cast<std::size_t>(plan.window_rows) *
                                            static_cast<std::size_t>(plan.header.cols));
  b->scratch = allocate_zeroed<double>(
      rep, static_cast<std::size_t>(plan.scratch_slots) * plan.scratch_doubles);
  build_tables(plan, new_left ? b->left_table.get() : nullptr, plan.left_width,
               new_right ? b->right_table.get() : nullptr, plan.right_width);
}

row_pass row_pass_for(const run_plan& plan, const run_buffers& b) {
  row_pass pass;
  pass.plan = &plan;
  pass.left_table = b.left_table.get();
  pass.right_table = b.right_table.get();
  pass.in_row = b.rows.get();
  pass.out_row = b.rows.get() + plan.row_samples;
  pass.work = b.work.get();
  pass.scratch = b.scratch.get();
  return pass;
}

}  // namespace korvind
