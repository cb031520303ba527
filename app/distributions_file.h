#ifndef KORVIND_APP_DISTRIBUTIONS_FILE_H
#define KORVIND_APP_DISTRIBUTIONS_FILE_H

#include <string>

#include "analysis/distributions.h"

namespace korvind {

// Measures the distributions of one slice (values, and sigmas or null, of
// plan's size, packed) and writes them to the file name as CSV: a header
// line, then one line per radius bin: r, intensity and its error, beta2 and
// its error, beta4 and its error, the pixels in the bin and the Legendre
// terms fitted. What was not fitted is written as nan. False, with the
// reason in *why, when the values cannot be measured or the file written.
bool write_distributions_csv(const std::string& name, const distribution_plan& plan,
                             const float* values, const float* sigma, std::string* why);

}  // namespace korvind

#endif
