#ifndef KORVIND_TESTS_SUPPORT_NOISE_FIXTURE_H
#define KORVIND_TESTS_SUPPORT_NOISE_FIXTURE_H

#include <cmath>
#include <cstddef>
#include <vector>

#include "inversion/noise_table.h"
#include "inversion/path_table.h"

namespace korvind {

// The two places the axis can sit: on the boundary between two columns (the
// product's path table), or through the centre of a column, which both
// halves then share as their innermost pixel.
enum class axis_geometry { edge, centre };

inline const char* geometry_name(axis_geometry g) {
  return g == axis_geometry::edge ? "edge" : "centre";
}

// The n x n path table of a half: entry (i, j) at [i * n + j]. Row i is the
// circle of radius n - i (edge) or n - 0.5 - i (centre), column j the line of
// sight n - j - 0.5 (edge) or n - 1 - j (centre) from the axis.
inline std::vector<double> make_path_table(axis_geometry g, int n) {
  const std::size_t width = static_cast<std::size_t>(n < 0 ? 0 : n);
  std::vector<double> path(width * width);
  if (g == axis_geometry::edge) {
    if (n > 0) build_path_table(path.data(), n);
    return path;
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double r = n - 0.5 - i, h = n - 1.0 - j;
      path[static_cast<std::size_t>(i) * width + static_cast<std::size_t>(j)] =
          std::sqrt(r * r - h * h);
    }
  }
  return path;
}

// The noise table of a half, built whole on the calling thread.
inline std::vector<double> make_noise_table(const std::vector<double>& path, int n,
                                            bool smoothed) {
  std::vector<double> table(noise_table_size(n));
  std::vector<double> scratch(noise_build_scratch_size(n));
  build_noise_table(table.data(), n, path.data(), smoothed, scratch.data());
  return table;
}

}  // namespace korvind

#endif
