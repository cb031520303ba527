#include <cstddef>

#include "inversion/invert_rows_batched.h"
#include "inversion/path_table.h"
#include "inversion/ring_table_layout.h"

namespace korvind {

namespace {

// The same expression as the path table entry, so every double matches.
double entry(int i, int j, int n) { return half_chord(i, j + 0.5, n); }

}  // namespace

std::size_t ring_table_size(int n) { return ring_block_offset(ring_block_count(n)); }

void build_ring_table(double* table, int n) {
  const int blocks = ring_block_count(n);
  for (int b = 0; b < blocks; ++b) {
    const int k0 = b * ring_block;
    double* run = table + ring_run_offset(b);
    for (int m = 0; m < k0; ++m) {
      for (int j = 0; j < ring_block; ++j) {
        const int k = k0 + j;
        run[m * ring_block + j] = k < n ? entry(m, k, n) - entry(m + 1, k, n) : 0.0;
      }
    }
    double* square = table + ring_square_offset(b);
    for (int j = 0; j < ring_block; ++j) {
      const int k = k0 + j;
      for (int i = 0; i < ring_block; ++i) {
        const int m = k0 + i;
        double value = 0.0;
        if (k < n && i < j) value = entry(m, k, n) - entry(m + 1, k, n);
        if (k < n && i == j) value = entry(k, k, n);
        square[j * ring_block + i] = value;
      }
    }
  }
}

}  // namespace korvind
