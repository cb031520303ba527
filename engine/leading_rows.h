#ifndef KORVIND_ENGINE_LEADING_ROWS_H
#define KORVIND_ENGINE_LEADING_ROWS_H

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

// What the leading rows of an image of cols x rows settle before any row is
// inverted: the axis with axis_auto (found by find_axis), the background
// with background_choice::edge (the median of the outer 5 % of columns on
// both sides, one column at least). One path for every image: the rows are
// read in place when whole is the image in memory, else read ahead from
// source into st->ahead (and handed out again by *replay, which then stands
// for source). Only what s asks for is settled: *finding and *background
// are left alone otherwise. Returns the fault that ends the image: rows that
// could not be read before the axis could be found from them, or no usable
// axis.
fault settle_from_leading_rows(engine::state* st, const settings& s, int cols, int rows,
                               row_source* source, const image_in* whole, axis_finding* finding,
                               double* background, ahead_source* replay);

// The median of the samples in the outer 5 % of columns on both sides (one
// column at least) of image's rows, those that are finite numbers; 0 when
// there is none.
double edge_background(const image_in& image);

}  // namespace korvind

#endif
