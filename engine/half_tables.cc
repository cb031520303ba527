#include "engine/half_tables.h"

#include <vector>

namespace korvind {

namespace {

struct table_parts {
  std::vector<half_table*> tables;
  int parts = 1;
};

void build_part(const void* context, int part, double*) {
  const table_parts* t = static_cast<const table_parts*>(context);
  for (half_table* h : t->tables)
    build_solver_table(h->solver, h->block.get(), h->width, part, t->parts, h->geom);
}

}  // namespace

const double* table_of_width(const half_tables& t, int width, solver_kind solver, geometry geom) {
  if (width == 0) return nullptr;
  for (const half_table& h : t.tables)
    if (h.width == width && h.solver == solver && h.geom == geom) return h.block.get();
  return nullptr;
}

bool prepare_tables(const image_plan& plan, worker_pool* pool, int workers, half_tables* t) {
  const int widths[2] = {plan.left_width, plan.right_width};
  const std::size_t sizes[2] = {plan.left_table_doubles, plan.right_table_doubles};
  for (half_table& h : t->tables) {
    if (h.solver != plan.solver || h.geom != plan.geom ||
        (h.width != widths[0] && h.width != widths[1])) {
      h.block.reset();
      h.width = 0;
    }
  }
  table_parts fresh;
  for (int side = 0; side < 2; ++side) {
    const int width = widths[side];
    if (width == 0 || table_of_width(*t, width, plan.solver, plan.geom) != nullptr) continue;
    half_table* h = t->tables[0].width == 0 ? &t->tables[0] : &t->tables[1];
    bool ok = false;
    h->block = allocate_zeroed<double>(sizes[side], &ok);
    if (!ok) {
      // A table allocated but not built must not pass for a built one.
      for (half_table* f : fresh.tables) {
        f->block.reset();
        f->width = 0;
      }
      return false;
    }
    h->width = width;
    h->solver = plan.solver;
    h->geom = plan.geom;
    fresh.tables.push_back(h);
  }
  if (fresh.tables.empty()) return true;
  fresh.parts = workers > 1 ? workers : 1;
  pool_job job;
  job.run = build_part;
  job.context = &fresh;
  job.tasks = fresh.parts;
  if (workers > 0) {
    queue_job(pool, &job);
    wait_for_job(pool, &job);
  } else {
    for (int part = 0; part < fresh.parts; ++part) build_part(&fresh, part, nullptr);
  }
  return true;
}

}  // namespace korvind
