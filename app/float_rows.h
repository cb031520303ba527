#ifndef KORVIND_APP_FLOAT_ROWS_H
#define KORVIND_APP_FLOAT_ROWS_H

#include <functional>
#include <vector>

#include "app/image_sink.h"
#include "app/progress.h"
#include "imagelib/float_write.h"
#include "imagelib/pgm.h"
#include "korvind/korvind.h"

namespace korvind {

// Where the rows of the float outputs beside the values go: the side files'
// writers (null: not asked for), and the whole image's values and sigmas
// kept for the distributions (null: not kept).
struct value_sides {
  float_writer* sigma = nullptr;
  float_writer* residual = nullptr;
  std::vector<float>* kept_values = nullptr;
  std::vector<float>* kept_sigma = nullptr;
};

// The engine's float values to the NPY or TIFF writer: a row at a time into
// the writer's row, encoded, and written a window at a time in one write,
// counted on the progress meter; the uncertainty and the residual alike to
// their own writers. begin starts the image and the report.
class value_row_sink : public image_sink {
 public:
  value_row_sink(float_writer* writer, const value_sides& sides, const pgm_header& header,
                 progress_meter* meter, std::function<fault(const result&)> begin);
  sample_type out_type() const override { return sample_type::f32; }
  bool wants_sigma() const override { return sides_.sigma != nullptr || sides_.kept_sigma != nullptr; }
  bool wants_residual() const override { return sides_.residual != nullptr; }
  int place_rows(int top, int count, rows_out* where) override;
  fault rows_done(int top, int n) override;
  fault window_done(int done) override;

 private:
  float_writer* writer_;
  value_sides sides_;
  pgm_header header_;
  std::vector<float> sigma_row_;  // where the sigmas go when no file takes them
};

}  // namespace korvind

#endif
