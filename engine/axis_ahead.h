#ifndef KORVIND_ENGINE_AXIS_AHEAD_H
#define KORVIND_ENGINE_AXIS_AHEAD_H

#include "engine/engine_state.h"
#include "korvind/korvind.h"

namespace korvind {

// Hands out the rows read ahead to find the axis first, then the source's,
// and replays the failure that ended the reading ahead at the row where it
// happened.
class ahead_source : public row_source {
 public:
  int next_rows(int top, int count, rows_in* block, fault* error) override;

  rows_in rows;       // the rows read ahead, row 0 first
  int count = 0;      // how many
  fault failure;      // why the row after them could not be read, if it could not
  row_source* rest = nullptr;
};

// The axis of an image of cols x rows with axis_auto, found by find_axis
// from its leading rows, the one path for every image: in place when whole
// is the image in memory, else read ahead from source into st->ahead (and
// handed out again by *replay, which then stands for source). Sets *finding;
// returns the fault that ends the image: rows that could not be read before
// an axis could be found from them, or no usable axis.
fault find_leading_axis(engine::state* st, int cols, int rows, row_source* source,
                        const image_in* whole, axis_finding* finding, ahead_source* replay);

}  // namespace korvind

#endif
