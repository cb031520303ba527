#include "app/rows_ahead.h"

#include <algorithm>
#include <cstddef>

namespace korvind {

int rows_to_read_ahead(const pgm_header& header) {
  const double fit = max_bytes_ahead / (4.0 * std::max(header.cols, 1));
  const double most = std::max(1.0, std::min(static_cast<double>(max_rows_ahead), fit));
  return std::min(header.rows, static_cast<int>(most));
}

void read_rows_ahead(reporter* rep, pgm_reader* reader, const pgm_header& header,
                     rows_ahead* ahead) {
  const int wanted = rows_to_read_ahead(header);
  const std::size_t cols = static_cast<std::size_t>(header.cols);
  const std::size_t need = static_cast<std::size_t>(wanted) * cols;
  if (need > ahead->capacity) {
    ahead->samples.reset();
    ahead->samples = allocate_zeroed<gray>(rep, need);
    ahead->capacity = need;
  }
  ahead->count = 0;
  ahead->failed = false;
  ahead->why.clear();
  // Raw rows are fetched a bounded batch at a time, as the row loop fetches
  // them: one fetch of every row ahead would be a second image-sized block.
  const double batch = std::max(1.0, batch_bytes_ahead / std::max(header.cols, 1));
  reader->batch_rows = std::min(wanted, static_cast<int>(std::min(batch, 1048576.0)));
  while (ahead->count < wanted) {
    gray* row = ahead->samples.get() + static_cast<std::size_t>(ahead->count) * cols;
    if (!read_pgm_row(reader, header, row, &ahead->why)) {
      ahead->failed = true;
      return;
    }
    ++ahead->count;
  }
}

}  // namespace korvind
