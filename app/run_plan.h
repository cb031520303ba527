#ifndef KORVIND_APP_RUN_PLAN_H
#define KORVIND_APP_RUN_PLAN_H

#include <cstddef>
#include <string>

#include "app/machine.h"
#include "app/run_settings.h"
#include "imagelib/pgm.h"
#include "inversion/solver.h"

namespace korvind {

// Rows per task handed to one thread: a multiple of every lane count the fast
// engine uses, so only the last task of a window has leftover rows.
constexpr int task_rows = 64;

// Windows in flight when workers invert: one being read or written by the
// calling thread and two queued, so that a worker always finds a task.
constexpr int max_windows = 3;

// Every number a run of one image works with, decided in one place before
// anything is allocated: the driver allocates what it says, the row pipeline
// schedules by it, and neither computes any of it again.
struct run_plan {
  pgm_header header;
  solver_kind solver = solver_kind::fast;
  peel_kind peel = peel_kind::clipped;
  int axis = 0;  // columns 0 .. axis-1 form the left half
  bool left_on = true;
  bool right_on = true;
  float left_weight = 1.0f;
  float right_weight = 1.0f;

  // Both halves' tables are built whatever the side flags say, but only for
  // an image with rows: widths 0 mean no table. Halves of one width share the
  // left one, and the right needs no doubles of its own.
  int left_width = 0;
  int right_width = 0;
  std::size_t left_table_doubles = 0;
  std::size_t right_table_doubles = 0;

  // Rows go through in windows of window_rows rows, cut into tasks of
  // task_rows rows of one half. With workers > 0, that many worker threads
  // invert windows while the calling thread reads the ones after and writes
  // the ones before, with max_windows in flight; otherwise the calling thread
  // does it all in one window. Each inverting thread has its own scratch slot.
  int window_rows = 0;
  int windows = 0;
  int workers = 0;
  int scratch_slots = 0;
  std::size_t scratch_doubles = 0;  // per slot
  std::size_t row_samples = 0;      // in each of the input and output rows

  // Everything above in bytes, and whether the machine's memory holds it.
  // When even the smallest tables could not fit, the sizes above stay 0 and
  // bytes is that lower bound.
  double bytes = 0.0;
  bool fits = true;
};

// The axis a run uses: the setting, or half the width when the setting is 0.
// False, with the reason in *why, when it lies outside 0 .. cols.
bool settle_axis(int axis_setting, int cols, int* axis, std::string* why);

// The divisor that turns the inverted values of one side into samples.
float side_weight(bool side_on, float pixsize, float factor);

// Plans the run of one image from its header, the settings and the machine.
// False, with the reason in *why, when the axis lies outside the image; a
// plan that does not fit in memory is returned with fits == false. No I/O.
bool make_run_plan(const pgm_header& header, const run_settings& settings, solver_kind solver,
                   const machine_limits& machine, run_plan* plan, std::string* why);

}  // namespace korvind

#endif
