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

double path_entry(int i, int j, int n, geometry g) {
  // n - 0.5, i and j + 0.5 are exact in double for any int, so both
  // differences below are exact too; for boundary the operations are
  // half_chord's, one for one.
  const double b = g == geometry::centre ? static_cast<double>(n) - 0.5 : static_cast<double>(n);
  const double r = b - static_cast<double>(i);
  const double h = b - (static_cast<double>(j) + 0.5);
  return std::sqrt(r * r - h * h);
}

void build_path_table(double* table, int n, geometry g) {
  const std::size_t width = static_cast<std::size_t>(n);
  for (int i = 0; i < n; ++i) {
    double* row = table + static_cast<std::size_t>(i) * width;
    for (int j = 0; j < n; ++j) row[j] = path_entry(i, j, n, g);
  }
}

}  // namespace korvind
