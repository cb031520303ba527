#ifndef KORVIND_APP_FLOAT_ROWS_H
#define KORVIND_APP_FLOAT_ROWS_H

#include <functional>

#include "app/image_sink.h"
#include "app/progress.h"
#include "imagelib/float_write.h"
#include "imagelib/pgm.h"
#include "korvind/korvind.h"

namespace korvind {

// The engine's float values to the NPY or TIFF writer: a row at a time into
// the writer's row, encoded, and written a window at a time in one write,
// counted on the progress meter. begin starts the image and the report.
class value_row_sink : public image_sink {
 public:
  value_row_sink(float_writer* writer, const pgm_header& header, progress_meter* meter,
                 std::function<fault(const result&)> begin);
  sample_type out_type() const override { return sample_type::f32; }
  int place_rows(int top, int count, rows_out* where) override;
  fault rows_done(int top, int n) override;
  fault window_done(int done) override;

 private:
  float_writer* writer_;
  pgm_header header_;
};

}  // namespace korvind

#endif
