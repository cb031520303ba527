#ifndef KORVIND_APP_INPUT_ROWS_H
#define KORVIND_APP_INPUT_ROWS_H

#include <memory>
#include <string>
#include <vector>

#include "imagelib/image_read.h"
#include "korvind/korvind.h"

namespace korvind {

// The engine's rows from the image reader of any input format: up to a
// window of rows at a time, in the image's own sample type, into memory the
// source keeps. When fewer rows come than asked, those are handed over and
// the reason the next could not be read is given at the next call.
class input_row_source : public row_source {
 public:
  input_row_source(image_reader* reader, const image_header& header);
  int next_rows(int top, int count, rows_in* rows, fault* error) override;

 private:
  image_reader* reader_;
  image_header header_;
  // Doubles, so that any sample type is aligned; left uninitialised, since
  // every row handed over is read into first.
  std::unique_ptr<double[]> rows_;
  std::size_t capacity_ = 0;
  std::string pending_;       // why the row after the last handed over failed
  bool failed_ = false;
};

}  // namespace korvind

#endif
