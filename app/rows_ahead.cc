#include "app/rows_ahead.h"

#include <algorithm>
#include <cstddef>

namespace korvind {

int rows_to_read_ahead(const pgm_header& header) {
  const double fit = max_bytes_ahead / (4.0 * std::max(header.cols, 1));
  const double most = std::max(1.0, std::min(static_cast<double>(max_rows_ahead), fit));
  return std::min(header.rows, static_cast<int>(most));
}

void read_rows_ahead(pgm_reader* reader, const pgm_header& header, rows_ahead* ahead) {
  const int wanted = rows_to_read_ahead(header);
  const std::size_t cols = static_cast<std::size_t>(header.cols);
  ahead->samples.resize(static_cast<std::size_t>(wanted) * cols);
  ahead->count = 0;
  ahead->failed = false;
  ahead->why.clear();
  reader->batch_rows = wanted;
  while (ahead->count < wanted) {
    gray* row = ahead->samples.data() + static_cast<std::size_t>(ahead->count) * cols;
    if (!read_pgm_row(reader, header, row, &ahead->why)) {
      ahead->failed = true;
      return;
    }
    ++ahead->count;
  }
}

}  // namespace korvind
