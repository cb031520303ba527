#ifndef KORVIND_ENGINE_HALF_TABLES_H
#define KORVIND_ENGINE_HALF_TABLES_H

#include "engine/image_plan.h"
#include "engine/machine.h"
#include "engine/worker_pool.h"

namespace korvind {

// The table of one half width.
struct half_table {
  owned_block<double> block;
  int width = 0;  // 0: none
  solver_kind solver = solver_kind::fast;
  geometry geom = geometry::boundary;
  // The noise table of the width, built when an image first asks for the
  // uncertainty, for the smoothing it had.
  owned_block<double> noise;
  bool noise_smooth = true;
};

// The tables of the widths last used, kept from one image to the next, so
// that a table is built again only when a half's width or the axis geometry
// changes; two halves of one width share one table.
struct half_tables {
  half_table tables[2];
};

// Keeps the tables of plan's widths, frees the others and allocates and
// builds those missing (with plan.sigma the noise tables too, for plan's
// smoothing): on the pool's workers when there are any (parts of about
// equal size, one task each), else on the calling thread with scratch
// (plan.scratch_doubles). False when a table could not be allocated. Only
// while the pool is idle.
bool prepare_tables(const image_plan& plan, worker_pool* pool, int workers, double* scratch,
                    half_tables* t);

// The noise table of a half of this width and geometry, or null.
const double* noise_table_of_width(const half_tables& t, int width, solver_kind solver,
                                   geometry geom);

// The table of a half of this width and geometry, or null.
const double* table_of_width(const half_tables& t, int width, solver_kind solver, geometry geom);

}  // namespace korvind

#endif
