/*
 * Derives one side's sample divisor and value multiplier from pixel size and factor, both 1.0 when
 * the side is off.
 */
#include "inversion/output_values.h"

namespace korvind {

float side_weight(bool side_on, float pixsize, float factor) {
  if (!side_on) return 1.0f;
  // Rounding to float here can change the weight's last bit.
  const float t = static_cast<float>(static_cast<double>(pixsize) * 1.5707963267948966);
  return static_cast<float>(static_cast<double>(t) / (4.0 * static_cast<double>(factor)));
}

double side_value_scale(bool side_on, float pixsize, float factor) {
  if (!side_on) return 1.0;
  return static_cast<double>(factor) / (2.0 * static_cast<double>(pixsize));
}

}  // namespace korvind
