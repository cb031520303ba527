#ifndef KORVIND_ENGINE_IMAGE_PLAN_H
#define KORVIND_ENGINE_IMAGE_PLAN_H

#include <cstddef>
#include <string>

#include "engine/machine.h"
#include "korvind/korvind.h"
#include "inversion/geometry.h"
#include "inversion/output_values.h"
#include "inversion/peel_options.h"
#include "inversion/solver.h"

namespace korvind {

// Rows per task handed to one thread: a multiple of every lane count the fast
// engine uses, so only the last task of a window has leftover rows.
constexpr int task_rows = 64;

// Windows in flight when workers invert: one being read or written by the
// calling thread and two queued, so that a worker always finds a task.
constexpr int max_windows = 3;

// The noise of the input pixels (see settings::noise).
struct pixel_noise {
  noise_model model = noise_model::none;
  double gain = 1.0;
  double sigma = 0.0;
};

// Every number the inversion of one image works with, decided in one place
// before anything is allocated: the engine allocates what it says, the row
// pipeline schedules by it, and neither computes any of it again. It says
// how much each thread needs; the memory itself belongs to the threads.
struct image_plan {
  int cols = 0;
  int rows = 0;
  solver_kind solver = solver_kind::fast;
  peel_options peel;
  // Project instead of invert: each half's rows, values v of a radial
  // distribution, become (float)((double)v / scale) ring values and are
  // projected under the same table; the output is then in input units.
  bool project = false;
  // The axis on a boundary: columns 0 .. left_cols-1 form the left half,
  // the rest the right half. Through the centre of column left_cols-1: that
  // column belongs to both halves, and right_cols = cols - left_cols + 1.
  // Each half is laid out outer edge first, the left one first, in a window
  // row of work_cols = left_cols + right_cols floats.
  geometry geom = geometry::boundary;
  double axis = 0.0;  // edge coordinates, as settings::axis
  int left_cols = 0;
  int right_cols = 0;
  int work_cols = 0;
  double background = 0.0;  // taken from every sample as it is laid out
  pixel_noise noise;        // with the uncertainty: each pixel's variance
  bool left_on = true;
  bool right_on = true;
  float left_weight = 1.0f;   // samples: w / weight
  float right_weight = 1.0f;
  double left_scale = 1.0;    // values: (float)((double)w * scale)
  double right_scale = 1.0;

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
  // does it all in one window. Every inverting thread (each worker, and the
  // calling thread) has scratch_doubles of scratch of its own.
  int window_rows = 0;
  int windows = 0;
  int workers = 0;
  std::size_t scratch_doubles = 0;
  // Each window holds plane_floats floats per plane (an even number, so that
  // every plane of doubles is aligned): the rows (plane 0); with the
  // residual, the input kept, which the tasks turn into it (plane 1); with
  // the uncertainty, the pixels' variances as doubles (two planes) and the
  // sigmas (one). Planes a window does not use take no memory.
  bool residual = false;
  bool sigma = false;
  int planes = 1;
  std::size_t plane_floats = 0;

  // With the uncertainty, a noise table per half width (noise_doubles each,
  // two widths alike sharing one), built from a full path table of the
  // wider half that lives only while they are built (path_doubles).
  std::size_t noise_doubles = 0;
  std::size_t path_doubles = 0;

  // Everything above in bytes, and whether the machine's memory holds it.
  // When even the smallest tables could not fit, the sizes above stay 0 and
  // bytes is that lower bound.
  double bytes = 0.0;
  bool fits = true;
};

// Where the axis of an image lies and how its halves are cut.
struct axis_place {
  geometry geom = geometry::boundary;
  double axis = 0.0;  // edge coordinates
  int left_cols = 0;  // columns of the left half, the axis column included
  int right_cols = 0;
};

// The axis an image of cols columns uses: the setting (edge coordinates), or
// the boundary at half the width when the setting is 0. False, with the
// reason in *why, for a fraction other than .5 or an axis outside the image
// (a boundary outside 0 .. cols, a column centre outside 0.5 .. cols - 0.5).
bool settle_axis(double axis_setting, int cols, axis_place* place, std::string* why);

// An axis in edge coordinates as a user writes it: "341" or "341.5".
std::string axis_text(double axis);

// Plans one image of cols x rows under s, with the axis and the background
// settled (given, or found from the image; axis 0: half the width) rather
// than s's. False, with the
// reason in *why, when the axis lies outside the image; a plan that does not
// fit in memory is returned with fits == false. No I/O.
// What an image's output is made of besides its values or samples.
struct plan_outputs {
  bool values = true;     // values (f32, f64), which decide the peel when s leaves it
  bool residual = false;  // the residual, a plane of its own
  bool sigma = false;     // the uncertainty: the pixels' variances and the sigmas
  bool project = false;   // the forward projection of the rows instead of their inversion
};

bool make_image_plan(const settings& s, int cols, int rows, double axis, double background,
                     const plan_outputs& outputs, solver_kind solver,
                     const machine_limits& machine, image_plan* plan, std::string* why);

}  // namespace korvind

#endif
