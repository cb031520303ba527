#include "inversion/output_values.h"

namespace korvind {

double side_value_scale(bool side_on, float pixsize, float factor) {
  if (!side_on) return 1.0;
  return static_cast<double>(factor) / (2.0 * static_cast<double>(pixsize));
}

void collect_values(const float* work, int cols, int axis, double left_scale,
                    double right_scale, float* values) {
  for (int k = 0; k < axis; ++k) values[k] = output_value(work[k], left_scale);
  const float* right = work + axis;
  float* mirrored = values + cols - 1;
  for (int i = 0; i < cols - axis; ++i) mirrored[-i] = output_value(right[i], right_scale);
}

}  // namespace korvind
