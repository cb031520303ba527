#include "inversion/path_table.h"

#include <cmath>
#include <cstddef>

namespace korvind {

double half_chord(int a, double x, int b) {
  // (b - a) is formed in double so that widths beyond 46340 cannot overflow int.
  const double r = static_cast<double>(b) - static_cast<double>(a);
  const double h = static_cast<double>(b) - x;
  return std::sqrt(r * r - h * h);
}

void build_path_table(double* table, int n) {
  const std::size_t width = static_cast<std::size_t>(n);
  for (int i = 0; i < n; ++i) {
    double* row = table + static_cast<std::size_t>(i) * width;
    for (int j = 0; j < n; ++j) row[j] = half_chord(i, j + 0.5, n);
  }
}

}  // namespace korvind
