#include "inversion/ring_table.h"

#include "inversion/path_table.h"
#include "inversion/ring_table_layout.h"

namespace korvind {

namespace {

// w(m, k) as the reference forms it from the path table; 0.0 for padding
// columns.
double ring(int m, int k, int n, geometry g) {
  return k < n ? path_entry(m, k, n, g) - path_entry(m + 1, k, n, g) : 0.0;
}

// Writes the runs of rings [m0, m1) for the block starting at column k0.
// Neighbouring rings share an entry, so each entry is computed once here:
// the square roots are most of the cost of building the table.
double* put_runs(double* out, int m0, int m1, int k0, int n, geometry g) {
  constexpr int max_runs = ring_super > ring_chunk ? ring_super : ring_chunk;
  double e[ring_block][max_runs + 1];
  for (int j = 0; j < ring_block; ++j)
    if (k0 + j < n)
      for (int m = m0; m <= m1; ++m) e[j][m - m0] = path_entry(m, k0 + j, n, g);
  for (int m = m0; m < m1; ++m)
    for (int j = 0; j < ring_block; ++j)
      *out++ = k0 + j < n ? e[j][m - m0] - e[j][m + 1 - m0] : 0.0;
  return out;
}

double* put_square(double* out, int k0, int n, geometry g) {
  for (int j = 0; j < ring_block; ++j) {
    const int k = k0 + j;
    for (int i = 0; i < ring_block; ++i) {
      double value = 0.0;
      if (k < n && i < j) value = ring(k0 + i, k, n, g);
      if (k < n && i == j) value = path_entry(k, k, n, g);
      *out++ = value;
    }
  }
  return out;
}

}  // namespace

std::size_t ring_table_size(int n) { return ring_table_doubles(n); }

void build_ring_table(double* table, int n, int part, int parts, geometry g) {
  const int supers = ring_super_count(n);
  // Super-blocks grow with their index, so the parts are cut by size: part p
  // takes the super-blocks that start in its share of the table.
  const double share = static_cast<double>(ring_table_doubles(n)) / parts;
  const double from = share * part, to = share * (part + 1);
  std::size_t offset = 0;
  for (int s = 0; s < supers; ++s) {
    const int s0 = s * ring_super;
    const int q = ring_super_blocks(s, n);
    const std::size_t size = ring_outer_size(s, q) + ring_inner_offset(q);
    const double at = static_cast<double>(offset);
    offset += size;
    if (at < from || (at >= to && part + 1 < parts)) continue;
    double* out = table + (offset - size);
    for (int c0 = 0; c0 < s0; c0 += ring_chunk)
      for (int i = 0; i < q; ++i)
        out = put_runs(out, c0, c0 + ring_chunk, s0 + i * ring_block, n, g);
    for (int i = 0; i < q; ++i) {
      const int k0 = s0 + i * ring_block;
      out = put_runs(out, s0, k0, k0, n, g);
      out = put_square(out, k0, n, g);
    }
  }
}

}  // namespace korvind
