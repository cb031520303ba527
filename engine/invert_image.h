#ifndef KORVIND_ENGINE_INVERT_IMAGE_H
#define KORVIND_ENGINE_INVERT_IMAGE_H

#include "engine/engine_state.h"
#include "korvind/korvind.h"

namespace korvind {

// The one inversion of an image, for both of the engine's calls: checks the
// settings and the image, settles the axis (finding it with axis_auto, from
// whole when the image is in memory, else from the rows read ahead), plans,
// tells the sink (begin_image), checks the memory, sizes the engine's and
// streams every row from source to sink. Faults come back in the result.
// With project, the rows are values of a radial distribution, projected
// forward under the same ring model instead.
result invert_image(engine::state* st, const settings& s, int cols, int rows, row_source* source,
                    row_sink* sink, const image_in* whole, const call_hooks& hooks,
                    bool project = false);

// The plan's faults for an image of cols x rows under s, as the call would
// give them (the axis with axis_auto aside), and its summary.
image_plan_summary plan_summary(const engine::state& st, const settings& s, int cols, int rows,
                                fault* error);

}  // namespace korvind

#endif
