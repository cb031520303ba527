#ifndef KORVIND_APP_IMAGE_SINK_H
#define KORVIND_APP_IMAGE_SINK_H

#include <functional>
#include <string>
#include <utility>

#include "app/progress.h"
#include "korvind/korvind.h"

namespace korvind {

// What the sinks of every output format share: the image's start (its header
// and the report), handed in by the driver as begin, and the end of a window,
// whose bytes leave in one write before the progress line counts its rows.
class image_sink : public row_sink {
 public:
  image_sink(progress_meter* meter, std::function<fault(const result&)> begin)
      : meter_(meter), begin_(std::move(begin)) {}
  fault begin_image(const result& settled) override { return begin_(settled); }

 protected:
  // The end of a window whose write succeeded (written) or failed for why:
  // the fault that ends the run, or none once the progress line is told.
  fault window_written(bool written, std::string why, int done) {
    fault error;
    if (!written) {
      error.kind = fault_kind::output;
      error.place = fault_place::run;
      error.message = std::move(why);
      return error;
    }
    show_progress(meter_, done);
    return error;
  }

 private:
  progress_meter* meter_;
  std::function<fault(const result&)> begin_;
};

}  // namespace korvind

#endif
