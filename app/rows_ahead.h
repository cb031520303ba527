#ifndef KORVIND_APP_ROWS_AHEAD_H
#define KORVIND_APP_ROWS_AHEAD_H

#include <cstddef>
#include <string>

#include "app/machine.h"
#include "imagelib/pgm.h"

namespace korvind {

// Finding the axis from an image looks at its leading rows before any is
// inverted: at most this many, and no more than fit in max_bytes_ahead of
// samples (one row at least). They are read once and then inverted.
constexpr int max_rows_ahead = 2048;
constexpr double max_bytes_ahead = 64.0 * 1048576.0;
// Samples (of up to two bytes) fetched from the input at a time meanwhile.
constexpr double batch_bytes_ahead = 524288.0;

// The leading rows of an image, read ahead; the row loop takes them first.
struct rows_ahead {
  owned_block<gray> samples;  // count rows of the image's cols samples
  std::size_t capacity = 0;   // samples the block holds
  int count = 0;
  bool failed = false;        // the row after them could not be read
  std::string why;            // and why, as the reader said
};

// How many leading rows of an image of this header are read ahead.
int rows_to_read_ahead(const pgm_header& header);

// Reads the leading rows of the image whose header was just read. A row that
// cannot be read ends the reading ahead; it is reported when the row loop
// reaches it, after the rows before it are out.
// The block of samples is kept for the next image and grows only; an
// allocation that fails is reported with pm_error("out of memory").
void read_rows_ahead(reporter* rep, pgm_reader* reader, const pgm_header& header,
                     rows_ahead* ahead);

}  // namespace korvind

#endif
