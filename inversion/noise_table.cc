#include "inversion/noise_table.h"

#include <cmath>

#include "inversion/noise_kernel.h"
#include "inversion/noise_table_layout.h"
#include "inversion/noise_variants.h"

namespace korvind {

namespace {

// First column of part p of parts: column j costs about (n - j)^2, so the
// work before column c is about n^3 - (n - c)^3, cut in equal shares.
int first_column(int p, int parts, int n) {
  if (p >= parts) return n;
  const double left = std::cbrt(1.0 - static_cast<double>(p) / parts);
  const int c = n - static_cast<int>(std::lround(static_cast<double>(n) * left));
  return c < 0 ? 0 : (c > n ? n : c);
}

// The first block holding a slot of column j: blocks hold j <= k0 + 4.
int first_block(int j) { return j <= noise_block ? 0 : (j - noise_block + 3) / noise_block; }

// Writes every slot of column j from its unsmoothed values a[k], k in
// [j0, n), at a[(k - j0) * stride]; rows before j0 are zero, as in the peel.
void put_column(double* table, int n, bool smoothed, int j, const double* a, int j0,
                int stride) {
  const auto ring = [&](int k) {
    return k < j0 ? 0.0 : a[static_cast<std::size_t>(k - j0) * static_cast<std::size_t>(stride)];
  };
  const int blocks = noise_block_count(n);
  for (int b = first_block(j); b < blocks; ++b) {
    for (int r = 0; r < noise_block; ++r) {
      const int k = b * noise_block + r;
      double value = 0.0;
      if (k < n && j < noise_terms_of(k, n)) {
        const double c = !smoothed || k == 0 || k == n - 1
                             ? ring(k)
                             : ((0.5 * ring(k - 1) + ring(k)) + 0.5 * ring(k + 1)) * 0.5;
        value = c * c;
      }
      table[noise_slot(k, j, n)] = value;
    }
  }
}

// The slots of the padding columns n .. 4 * blocks, which no output uses.
void put_padding(double* table, int n) {
  const int blocks = noise_block_count(n);
  for (int j = n; j <= blocks * noise_block; ++j)
    for (int b = first_block(j); b < blocks; ++b)
      for (int r = 0; r < noise_block; ++r) table[noise_slot(b * noise_block + r, j, n)] = 0.0;
}

}  // namespace

int noise_terms(int k, int n) { return noise_terms_of(k, n); }

std::size_t noise_table_size(int n) { return noise_table_doubles(n); }

std::size_t noise_build_scratch_size(int n) { return noise_build_scratch_doubles(n); }

void build_noise_table(double* table, int n, const double* path, bool smoothed,
                       double* scratch, int part, int parts) {
  if (n <= 0) return;
  const solve_unit_columns_fn solve = selected_unit_columns_solver();
  const int from = first_column(part, parts, n), to = first_column(part + 1, parts, n);
  for (int j0 = from; j0 < to;) {
    const double* columns = nullptr;
    const int group = solve(scratch, n, path, j0, &columns);
    const int end = j0 + group < to ? j0 + group : to;
    for (int j = j0; j < end; ++j) put_column(table, n, smoothed, j, columns + (j - j0), j0, group);
    if (end == n) {
      // B[n-1][n-1] = A[n-1][n-1]: the innermost output is never smoothed.
      table[noise_table_doubles(n) - 1] =
          columns[static_cast<std::size_t>(n - 1 - j0) * static_cast<std::size_t>(group) +
                  static_cast<std::size_t>(n - 1 - j0)];
    }
    j0 = end;
  }
  if (part == parts - 1) put_padding(table, n);
}

double noise_coefficient(const double* table, int n, int k, int j) {
  return table[noise_slot(k, j, n)];
}

double noise_axis_coefficient(const double* table, int n) {
  return table[noise_table_doubles(n) - 1];
}

}  // namespace korvind
