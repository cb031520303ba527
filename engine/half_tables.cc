/*
 * Keeps up to two solver tables, one per half width, and rebuilds only what a new plan lacks.
 * prepare_tables frees the slots that no longer fit, allocates and fills the missing tables, and
 * then, if the plan asks for sigma, does the same for their noise tables. The filling is split
 * into numbered parts that run as pool tasks or in a loop on the calling thread. The lookups
 * afterwards find a table by width, solver and geometry.
 */
#include "engine/half_tables.h"

#include <vector>

#include "inversion/noise_table.h"
#include "inversion/path_table.h"

namespace korvind {

namespace {

struct table_parts {
  std::vector<half_table*> tables;
  int parts = 1;
};

// One task builds the same part of every fresh table, so the task count stays at the number of
// parts whether one or two tables are missing.
void build_part(const void* context, int part, double*) {
  const table_parts* t = static_cast<const table_parts*>(context);
  for (half_table* h : t->tables)
    build_solver_table(h->solver, h->block.get(), h->width, part, t->parts, h->geom);
}

// The noise tables of one width being built, part by part, from its path
// table.
struct noise_parts {
  half_table* table = nullptr;
  const double* path = nullptr;
  bool smooth = true;
  int parts = 1;
};

void build_noise_part(const void* context, int part, double* scratch) {
  const noise_parts* t = static_cast<const noise_parts*>(context);
  build_noise_table(t->table->noise.get(), t->table->width, t->path, t->smooth, scratch, part,
                    t->parts);
}

// Runs the job's tasks on the workers, or on the calling thread with scratch.
void run_parts(pool_job* job, worker_pool* pool, int workers, double* scratch) {
  // The job and its context live on the callers' stacks, so this must not return before the
  // workers are done with them.
  if (workers > 0) {
    queue_job(pool, job);
    wait_for_job(pool, job);
  } else {
    for (int part = 0; part < job->tasks; ++part) job->run(job->context, part, scratch);
  }
}

// Builds the noise tables plan's widths lack, each from a full path table
// of its width that lives only while it is built.
bool prepare_noise_tables(const image_plan& plan, worker_pool* pool, int workers, double* scratch,
                          half_tables* t) {
  // Allocated at the first table that needs it and used again for the second: path_doubles is the
  // square of the wider half, so widths 300 and 200 share 90000 doubles.
  owned_block<double> path;
  for (half_table& h : t->tables) {
    if (h.width == 0 || (h.width != plan.left_width && h.width != plan.right_width)) continue;
    // The smoothing is built into a noise table, so one made for the other choice is replaced even
    // though its width fits.
    if (h.noise && h.noise_smooth == plan.peel.smooth) continue;
    bool ok = false;
    if (!path) path = allocate_zeroed<double>(plan.path_doubles, &ok);
    h.noise = allocate_zeroed<double>(noise_table_size(h.width), &ok);
    // The second allocation overwrites ok, so a failed path table is recognised by its null
    // pointer. Dropping the noise block keeps an unbuilt one from being taken for finished on the
    // next call.
    if (!path || !ok) {
      h.noise.reset();
      return false;
    }
    // The path table must be complete before the job starts, since the noise parts all read it.
    build_path_table(path.get(), h.width, h.geom);
    noise_parts parts;
    parts.table = &h;
    parts.path = path.get();
    parts.smooth = plan.peel.smooth;
    parts.parts = workers > 1 ? workers : 1;
    pool_job job;
    job.run = build_noise_part;
    job.context = &parts;
    job.tasks = parts.parts;
    run_parts(&job, pool, workers, scratch);
    h.noise_smooth = plan.peel.smooth;
  }
  return true;
}

}  // namespace

const double* noise_table_of_width(const half_tables& t, int width, solver_kind solver,
                                   geometry geom) {
  // Width 0 marks an empty slot, so it must not be looked up as a real width.
  if (width == 0) return nullptr;
  for (const half_table& h : t.tables)
    if (h.width == width && h.solver == solver && h.geom == geom) return h.noise.get();
  return nullptr;
}

const double* table_of_width(const half_tables& t, int width, solver_kind solver, geometry geom) {
  if (width == 0) return nullptr;
  for (const half_table& h : t.tables)
    if (h.width == width && h.solver == solver && h.geom == geom) return h.block.get();
  return nullptr;
}

bool prepare_tables(const image_plan& plan, worker_pool* pool, int workers, double* scratch,
                    half_tables* t) {
  const int widths[2] = {plan.left_width, plan.right_width};
  const std::size_t sizes[2] = {plan.left_table_doubles, plan.right_table_doubles};
  // Freeing comes first so that a missing width finds an empty slot. With tables for 300 and 200
  // and a plan for 200 and 250, slot 0 is emptied, 200 stays in slot 1 and 250 goes into slot 0.
  for (half_table& h : t->tables) {
    if (h.solver != plan.solver || h.geom != plan.geom ||
        (h.width != widths[0] && h.width != widths[1])) {
      h.block.reset();
      h.noise.reset();
      h.width = 0;
    }
  }
  table_parts fresh;
  for (int side = 0; side < 2; ++side) {
    const int width = widths[side];
    if (width == 0 || table_of_width(*t, width, plan.solver, plan.geom) != nullptr) continue;
    // If slot 0 is taken here it holds the plan's other width, so slot 1 must be the empty one.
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
    // Set before the next side is looked at, so that a right half of the same width finds this
    // table and shares it. The plan gives no size of its own for that second half.
    h->width = width;
    h->solver = plan.solver;
    h->geom = plan.geom;
    fresh.tables.push_back(h);
  }
  if (!fresh.tables.empty()) {
    fresh.parts = workers > 1 ? workers : 1;
    pool_job job;
    job.run = build_part;
    job.context = &fresh;
    job.tasks = fresh.parts;
    run_parts(&job, pool, workers, scratch);
  }
  // The noise step comes last because it goes by the widths and geometry recorded in the slots
  // above.
  return !plan.sigma || prepare_noise_tables(plan, pool, workers, scratch, t);
}

}  // namespace korvind
