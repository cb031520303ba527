#ifndef KORVIND_ENGINE_SETTINGS_CHECK_H
#define KORVIND_ENGINE_SETTINGS_CHECK_H

#include "korvind/korvind.h"

namespace korvind {

// Whether type is one of the sample types the engine knows: a value cast
// from an integer may not be.
bool known_sample_type(sample_type type);

// The fault for an image of cols x rows read as in_type and written as
// out_type that no setting could help (negative sizes, an unknown type),
// else none.
fault check_image(int cols, int rows, sample_type in_type, sample_type out_type);

// The fault for an uncertainty output (sigma) the settings cannot give: no
// noise model, the zero peel (whose estimate is not linear in the pixels),
// or samples rather than values; else none.
fault check_uncertainty(const settings& s, bool values, bool sigma);

}  // namespace korvind

#endif
