#include "engine/image_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "inversion/noise_table.h"
#include "inversion/output_values.h"
#include "inversion/propagate_noise_rows.h"

namespace korvind {

namespace {

// More threads than this only cost memory for their scratch and window rows.
constexpr int max_threads = 256;

// The fewest rows a window holds when rows are many: one full batch of the
// fast engine's widest lane count.
constexpr int min_window_rows = 32;

// Below this many terms per window (about 50 us of the kernel on one core)
// waking a second thread costs more than it saves: a 129 x 129 image took
// 1.18 times as long on two threads as on one with 2e5 here.
constexpr double min_terms_for_workers = 1.0e6;

// The bytes of one window's rows that the window size aims at.
constexpr double window_bytes = 1048576.0;

// Rows per window: enough for a task on every thread (a task is task_rows
// rows of one half), up to one task per half for each thread where a window
// of rows then stays within window_bytes; whole tasks where there are rows
// enough, since a short task fills only part of a batch.
int plan_window_rows(int rows, int cols, int threads) {
  const double by_memory = std::max(static_cast<double>(min_window_rows),
                                    window_bytes / (4.0 * std::max(cols, 1)));
  const double every_thread = static_cast<double>((threads + 1) / 2) * task_rows;
  double wanted =
      std::max(every_thread, std::min(static_cast<double>(threads) * task_rows, by_memory));
  if (wanted >= task_rows) wanted = std::floor(wanted / task_rows) * task_rows;
  return static_cast<int>(std::max(1.0, std::min(static_cast<double>(rows), wanted)));
}

void plan_sizes(image_plan* p, int threads) {
  p->left_table_doubles = solver_table_size(p->solver, p->left_width, p->geom);
  // Two halves of one width share one table.
  if (p->right_width != p->left_width)
    p->right_table_doubles = solver_table_size(p->solver, p->right_width, p->geom);
  if (p->rows == 0 || p->cols == 0) return;  // no row holds a byte

  p->window_rows = plan_window_rows(p->rows, p->work_cols, threads);
  const double left = p->left_width, right = p->right_width;
  const double window_terms = p->window_rows * (left * left + right * right) / 2.0;
  if (threads > 1 && window_terms >= min_terms_for_workers) {
    // Workers never outnumber the tasks of a window, two halves of task_rows rows.
    const int tasks = 2 * ((p->window_rows + task_rows - 1) / task_rows);
    p->workers = std::min(threads, tasks);
  }
  p->windows = p->workers > 0 ? max_windows : 1;
  const std::size_t floats =
      static_cast<std::size_t>(p->window_rows) * static_cast<std::size_t>(p->work_cols);
  p->plane_floats = floats + floats % 2;
  p->scratch_doubles = std::max(solver_scratch_size(p->solver, p->left_width),
                                solver_scratch_size(p->solver, p->right_width));
  if (p->project)
    p->scratch_doubles = std::max({p->scratch_doubles,
                                   solver_projection_scratch_size(p->solver, p->left_width),
                                   solver_projection_scratch_size(p->solver, p->right_width)});
  if (p->sigma) {
    const int widest = std::max(p->left_width, p->right_width);
    for (const int n : {p->left_width, p->right_width})
      p->scratch_doubles = std::max({p->scratch_doubles, noise_scratch_size(n),
                                     noise_build_scratch_size(n)});
    p->noise_doubles = noise_table_size(p->left_width) +
                       (p->right_width != p->left_width ? noise_table_size(p->right_width) : 0);
    p->path_doubles = static_cast<std::size_t>(widest) * static_cast<std::size_t>(widest);
  }
  if (p->residual) {
    // The projection's own scratch, then a task's rows of the result copied.
    for (const int n : {p->left_width, p->right_width})
      p->scratch_doubles = std::max(p->scratch_doubles,
                                    solver_projection_scratch_size(p->solver, n) +
                                        (static_cast<std::size_t>(task_rows) *
                                             static_cast<std::size_t>(n) +
                                         1) / 2);
  }
}

double planned_bytes(const image_plan& p) {
  // Scratch for every worker and for the calling thread.
  const double threads = p.workers + 1.0;
  return 8.0 * (static_cast<double>(p.left_table_doubles) +
                static_cast<double>(p.right_table_doubles)) +
         8.0 * (static_cast<double>(p.noise_doubles) + static_cast<double>(p.path_doubles)) +
         8.0 * threads * static_cast<double>(p.scratch_doubles) +
         4.0 * p.windows * p.planes * static_cast<double>(p.plane_floats);
}

}  // namespace

std::string axis_text(double axis) {
  char text[48];
  // Whole numbers and halves as a user writes them; any other fraction as
  // given, to the digits a decimal number typed holds.
  std::snprintf(text, sizeof text,
                axis == std::floor(axis) ? "%.0f" : axis - std::floor(axis) == 0.5 ? "%.1f" : "%.15g",
                axis);
  return text;
}

bool settle_axis(double axis_setting, int cols, axis_place* place, std::string* why) {
  const double axis = axis_setting == 0.0 ? static_cast<double>(cols / 2) : axis_setting;
  const std::string text = axis_text(axis);
  if (!std::isfinite(axis)) {
    *why = "axis " + text + " is not a finite number";
    return false;
  }
  const double whole = std::floor(axis);
  if (axis == whole) {
    if (axis < 0.0 || axis > cols) {
      *why = "axis " + text + " is outside the image: it must lie between 0 and the width, " +
             std::to_string(cols);
      return false;
    }
    place->geom = geometry::boundary;
    place->left_cols = static_cast<int>(axis);
    place->right_cols = cols - place->left_cols;
  } else if (axis - whole == 0.5) {
    if (axis < 0.5 || axis > cols - 0.5) {
      *why = "axis " + text + " is outside the image: a column centre must lie between 0.5 and " +
             axis_text(cols - 0.5);
      return false;
    }
    place->geom = geometry::centre;
    place->left_cols = static_cast<int>(whole) + 1;
    place->right_cols = cols - static_cast<int>(whole);
  } else {
    *why = "axis " + text +
           " is neither a column boundary (a whole number) nor a column centre (N.5)";
    return false;
  }
  place->axis = axis;
  return true;
}

bool make_image_plan(const settings& s, int cols, int rows, double axis, double background,
                     const plan_outputs& outputs, solver_kind solver,
                     const machine_limits& machine, image_plan* plan, std::string* why) {
  const bool values = outputs.values;
  image_plan p;
  p.cols = cols;
  p.rows = rows;
  p.solver = solver;
  const bool linear = s.peel == peel_choice::linear || (s.peel == peel_choice::by_output && values);
  p.peel = peel_options(linear ? peel_kind::linear : peel_kind::clipped, s.smooth);
  axis_place place;
  if (!settle_axis(axis, cols, &place, why)) return false;
  p.geom = place.geom;
  p.axis = place.axis;
  p.left_cols = place.left_cols;
  p.right_cols = place.right_cols;
  p.work_cols = place.left_cols + place.right_cols;
  p.background = background;
  p.project = outputs.project;
  p.residual = outputs.residual;
  p.sigma = outputs.sigma;
  p.noise = pixel_noise{s.noise, s.gain, s.noise_sigma};
  p.planes = 1 + (p.residual ? 1 : 0) + (p.sigma ? 3 : 0);
  p.left_on = s.side != sides::right;
  p.right_on = s.side != sides::left;
  p.left_weight = side_weight(p.left_on, s.pixsize, s.factor);
  p.right_weight = side_weight(p.right_on, s.pixsize, s.factor);
  p.left_scale = side_value_scale(p.left_on, s.pixsize, s.factor);
  p.right_scale = side_value_scale(p.right_on, s.pixsize, s.factor);
  if (rows > 0) {
    p.left_width = p.left_cols;
    p.right_width = p.right_cols;
  }

  // Any solver's table for a half of width n holds at least n*n/2 doubles.
  // Checked in double first, so that no size is formed for a width whose
  // size computations could overflow (widths near 2^31).
  const double left = p.left_width, right = p.right_width;
  const double least = 4.0 * (left * left + right * right);
  const bool known = machine.memory_bytes > 0.0;
  if (known && least > machine.memory_bytes) {
    p.bytes = least;
    p.fits = false;
  } else {
    const int wanted = s.threads > 0 ? s.threads : machine.cores;
    plan_sizes(&p, std::max(1, std::min(wanted, max_threads)));
    p.bytes = planned_bytes(p);
    p.fits = !known || p.bytes <= machine.memory_bytes;
  }
  *plan = p;
  return true;
}

}  // namespace korvind
