// Plain double code for any machine; the compiler may still pair lanes with
// the baseline vector instructions.
#include <cmath>

#include "inversion/noise_kernel.h"
#include "inversion/noise_variants.h"

namespace korvind {

namespace {

// Each vec is one double, so the shared kernel templates work one lane at a time.
struct generic_noise_ops {
  using vec = double;
  static constexpr bool has_block_moves = false;
  static constexpr int width = 1;
  static vec zero() { return 0.0; }
  static vec set1(double x) { return x; }
  static vec load(const double* p) { return *p; }
  static void store(double* p, vec x) { *p = x; }
  static vec add(vec a, vec b) { return a + b; }
  static vec sub(vec a, vec b) { return a - b; }
  static vec mul(vec a, vec b) { return a * b; }
  static vec div(vec a, vec b) { return a / b; }
  static vec sqrt(vec x) { return std::sqrt(x); }
};

// At width 1 this makes groups of four columns per solve.
constexpr int unit_tile_vectors = 4;

}  // namespace

void propagate_noise_rows_generic(const double* const* variances, float* const* sigmas,
                                  int count, int n, const double* table, double* scratch,
                                  double* const* sums) {
  propagate_rows<generic_noise_ops, 4, 32>(variances, sigmas, count, n, table, scratch, sums);
}

int solve_unit_columns_generic(double* scratch, int n, const double* path, int j0,
                               const double** columns) {
  constexpr int group = unit_tile_vectors * generic_noise_ops::width;
  // Scratch may have any alignment, so the results start at d. They take n * group doubles, 400
  // for n = 100, and the solver gets the space behind them separately.
  double* d = noise_align_64(scratch);
  solve_unit_columns<generic_noise_ops, unit_tile_vectors>(
      d, d + static_cast<std::size_t>(n) * group, n, path, j0);
  *columns = d;
  // Callers use the count as the stride between rings and the step to the next j0; *columns points
  // into scratch, so the next solve there overwrites it.
  return group;
}

}  // namespace korvind
