#include "app/run_buffers.h"

#include <system_error>
#include <thread>
#include <vector>

namespace korvind {

namespace {

const double* table_of_width(const run_buffers& b, int width) {
  if (width == 0) return nullptr;
  for (const half_table& t : b.tables)
    if (t.width == width) return t.block.get();
  return nullptr;
}

// Keeps the tables of the plan's widths, frees the others and allocates
// those missing. Returns the tables to build.
std::vector<half_table*> renew_tables(reporter* rep, const run_plan& plan, run_buffers* b) {
  const int widths[2] = {plan.left_width, plan.right_width};
  const std::size_t sizes[2] = {plan.left_table_doubles, plan.right_table_doubles};
  for (half_table& t : b->tables) {
    if (t.width != widths[0] && t.width != widths[1]) {
      t.block.reset();
      t.width = 0;
    }
  }
  std::vector<half_table*> fresh;
  for (int side = 0; side < 2; ++side) {
    const int width = widths[side];
    if (width == 0 || table_of_width(*b, width) != nullptr) continue;
    half_table* t = b->tables[0].width == 0 ? &b->tables[0] : &b->tables[1];
    t->block = allocate_zeroed<double>(rep, sizes[side]);
    t->width = width;
    fresh.push_back(t);
  }
  return fresh;
}

// A block of count elements: the one there if it has that size, else a new
// one, the old one released first.
template <typename T>
void renew_block(reporter* rep, owned_block<T>* block, std::size_t* have, std::size_t count) {
  if (*have == count) return;
  block->reset();
  *have = 0;
  *block = allocate_zeroed<T>(rep, count);
  *have = count;
}

void build_parts(solver_kind solver, const std::vector<half_table*>& tables, int part,
                 int parts) {
  for (half_table* t : tables) build_solver_table(solver, t->block.get(), t->width, part, parts);
}

// The tables are cut into a part for every worker of the plan, one built
// here and the others on threads of their own. A thread the system refuses
// is no failure: its part is built here too.
void build_tables(const run_plan& plan, const std::vector<half_table*>& tables) {
  if (tables.empty()) return;
  const int parts = plan.workers > 1 ? plan.workers : 1;
  std::vector<std::thread> helpers;
  int part = 1;
  for (; part < parts; ++part) {
    try {
      helpers.emplace_back(build_parts, plan.solver, tables, part, parts);
    } catch (const std::system_error&) {
      break;
    }
  }
  build_parts(plan.solver, tables, 0, parts);
  for (; part < parts; ++part) build_parts(plan.solver, tables, part, parts);
  for (std::thread& h : helpers) h.join();
}

}  // namespace

void prepare_buffers(reporter* rep, const run_plan& plan, run_buffers* b) {
  const std::vector<half_table*> fresh = renew_tables(rep, plan, b);
  renew_block(rep, &b->rows, &b->row_count, 2 * plan.row_samples);
  renew_block(rep, &b->work, &b->work_count,
              static_cast<std::size_t>(plan.windows) * static_cast<std::size_t>(plan.window_rows) *
                  static_cast<std::size_t>(plan.header.cols));
  // The calling thread's slot only: the workers keep their own.
  renew_block(rep, &b->scratch, &b->scratch_count, plan.scratch_doubles);
  build_tables(plan, fresh);
}

row_pass row_pass_for(const run_plan& plan, const run_buffers& b) {
  row_pass pass;
  pass.plan = &plan;
  pass.left_table = table_of_width(b, plan.left_width);
  pass.right_table = table_of_width(b, plan.right_width);
  pass.in_row = b.rows.get();
  pass.out_row = b.rows.get() + plan.row_samples;
  pass.work = b.work.get();
  pass.scratch = b.scratch.get();
  return pass;
}

}  // namespace korvind
