#include "inversion/output_values.h"

namespace korvind {

double side_value_scale(bool side_on, float pixsize, float factor) {
  if (!side_on) return 1.0;
  return static_cast<double>(factor) / (2.0 * static_cast<double>(pixsize));
}
}  // namespace korvind
