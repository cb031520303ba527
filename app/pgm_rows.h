#ifndef KORVIND_APP_PGM_ROWS_H
#define KORVIND_APP_PGM_ROWS_H

#include <functional>
#include <vector>

#include "app/image_sink.h"
#include "app/progress.h"
#include "imagelib/pgm.h"
#include "korvind/korvind.h"

namespace korvind {

// The engine's samples to a PGM writer: encoded a row at a time, written a
// window at a time in one write, and counted on the progress meter. begin
// writes the header and the report.
class pgm_row_sink : public image_sink {
 public:
  pgm_row_sink(pgm_writer* writer, const pgm_header& header, progress_meter* meter,
               std::function<fault(const result&)> begin);
  sample_type out_type() const override { return sample_type::u32; }
  // The engine saturates at the image's maxval and counts what it saturated.
  std::uint32_t out_maxval() const override { return header_.maxval; }
  int place_rows(int top, int count, rows_out* where) override;
  fault rows_done(int top, int n) override;
  fault window_done(int done) override;

 private:
  pgm_writer* writer_;
  pgm_header header_;
  std::vector<gray> row_;
};

}  // namespace korvind

#endif
