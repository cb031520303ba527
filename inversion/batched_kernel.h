#ifndef KORVIND_INVERSION_BATCHED_KERNEL_H
#define KORVIND_INVERSION_BATCHED_KERNEL_H

// The lane-batched solve, written once over a small set of vector operations
// and compiled once per instruction set (batched_kernel_<isa>.cc). Each SIMD
// lane carries one row and performs exactly the reference's operations in the
// reference's order: every ring sum starts from 0.0 in its own accumulator and
// adds w(m,k) * d[m] for ascending m, then the difference is divided by the
// diagonal and, for the clipped peel, clipped. Only the loop nesting
// differs, which moves no rounding. The forward projection runs the same
// sums over ring values it is given and ends each column with
// sum + entry(k,k) * d[k] instead, as project_half_row does.
//
// V is one of the vector-operation structs of simd_<isa>.h, which says what
// each operation does; the clipped peel uses clip and below_zero, and the
// block moves take rows of floats.
//
// Everything here is in an unnamed namespace: this header is compiled with
// different instruction-set flags in different translation units, and shared
// inline copies could be merged by the linker into code for the wrong machine.
// For the same reason the kernels call no standard-library templates.

#include <cstddef>
#include <cstdint>

#include "inversion/peel_kind.h"
#include "inversion/ring_table_layout.h"

namespace korvind {
namespace {

// Widest batch any variant uses and room for a super-block's sums;
// batch_scratch_size covers them.
constexpr int batch_lanes_max = 32;
constexpr int super_block_max = ring_super;

constexpr std::size_t batch_scratch_doubles(int n) {
  return n <= 0 ? 0
                : (static_cast<std::size_t>(n) + super_block_max) * batch_lanes_max +
                      8;  // room to align to 64 bytes
}

// The projection keeps the ring values it reads apart from the sums it
// writes: one more batch of n columns.
constexpr std::size_t projection_scratch_doubles(int n) {
  return n <= 0 ? 0 : batch_scratch_doubles(n) + static_cast<std::size_t>(n) * batch_lanes_max;
}

inline int min_int(int a, int b) { return a < b ? a : b; }

inline double* align_64(double* p) {
  const std::uintptr_t bits = reinterpret_cast<std::uintptr_t>(p);
  return reinterpret_cast<double*>((bits + 63) & ~static_cast<std::uintptr_t>(63));
}

// A register tile: ring_block columns by tile_vectors vectors of lanes.
template <class V, int tile_vectors>
struct ring_tile {
  typename V::vec c[ring_block][static_cast<std::size_t>(tile_vectors)];
};

template <class V, int tv>
inline void tile_zero(ring_tile<V, tv>& t) {
#pragma GCC unroll 16
  for (int j = 0; j < ring_block; ++j)
#pragma GCC unroll 16
    for (int v = 0; v < tv; ++v) t.c[j][v] = V::zero();
}

// acc holds column j's lanes at acc[j * stride].
template <class V, int tv>
inline void tile_load(ring_tile<V, tv>& t, const double* acc, int stride) {
#pragma GCC unroll 16
  for (int j = 0; j < ring_block; ++j)
#pragma GCC unroll 16
    for (int v = 0; v < tv; ++v) t.c[j][v] = V::load(acc + j * stride + v * V::width);
}

template <class V, int tv>
inline void tile_store(const ring_tile<V, tv>& t, double* acc, int stride) {
#pragma GCC unroll 16
  for (int j = 0; j < ring_block; ++j)
#pragma GCC unroll 16
    for (int v = 0; v < tv; ++v) V::store(acc + j * stride + v * V::width, t.c[j][v]);
}

// Adds rings m = 0 .. count-1 of a block's run: w points at the run's row of
// the first ring, d at that ring's solved lanes (rings are stride apart).
template <class V, int tv>
inline void tile_add_rings(ring_tile<V, tv>& t, const double* w, const double* d, int stride,
                           int count) {
  for (int m = 0; m < count; ++m) {
    typename V::vec x[static_cast<std::size_t>(tv)];
#pragma GCC unroll 16
    for (int v = 0; v < tv; ++v) x[v] = V::load(d + v * V::width);
#pragma GCC unroll 16
    for (int j = 0; j < ring_block; ++j) {
      const typename V::vec b = V::set1(w[j]);
#pragma GCC unroll 16
      for (int v = 0; v < tv; ++v) t.c[j][v] = V::add(t.c[j][v], V::mul(b, x[v]));
    }
    w += ring_block;
    d += stride;
  }
}

// Completes the first cols columns of a block whose sums already hold every
// ring outside the block: adds the rings inside it, divides and, when clip is
// set, clips. d points at the block's first column (projection in, ring
// values out). With clip, zeroed[l] (the tile's lanes) counts the rings
// clipped: the clip is the only place that sees them, and counting here costs
// O(n) per row against the sums' O(n^2).
template <class V, int tv, bool clip>
inline void tile_finish(ring_tile<V, tv>& t, const double* square, double* d, int stride,
                        int cols, double* zeroed) {
  typename V::vec solved[ring_block][static_cast<std::size_t>(tv)];
  [[maybe_unused]] typename V::vec below[static_cast<std::size_t>(tv)];
  if constexpr (clip) {
#pragma GCC unroll 16
    for (int v = 0; v < tv; ++v) below[v] = V::load(zeroed + v * V::width);
  }
#pragma GCC unroll 16
  for (int j = 0; j < ring_block; ++j) {
    if (j >= cols) break;
#pragma GCC unroll 16
    for (int i = 0; i < j; ++i) {
      const typename V::vec b = V::set1(square[j * ring_block + i]);
#pragma GCC unroll 16
      for (int v = 0; v < tv; ++v) t.c[j][v] = V::add(t.c[j][v], V::mul(b, solved[i][v]));
    }
    const typename V::vec diag = V::set1(square[j * ring_block + j]);
#pragma GCC unroll 16
    for (int v = 0; v < tv; ++v) {
      double* at = d + j * stride + v * V::width;
      solved[j][v] = V::div(V::sub(V::load(at), t.c[j][v]), diag);
      if constexpr (clip) {
        below[v] = V::add(below[v], V::below_zero(solved[j][v]));
        solved[j][v] = V::clip(solved[j][v]);
      }
      V::store(at, solved[j][v]);
    }
  }
  if constexpr (clip) {
#pragma GCC unroll 16
    for (int v = 0; v < tv; ++v) V::store(zeroed + v * V::width, below[v]);
  }
}

// The projection's end of the first cols columns of a block whose sums
// already hold every ring outside the block: adds the rings inside it, then
// the column's own ring, sum + entry(k,k) * d[k]. d points at the block's
// first column of ring values, out at where its projection goes.
template <class V, int tv>
inline void tile_project(ring_tile<V, tv>& t, const double* square, const double* d, double* out,
                         int stride, int cols) {
#pragma GCC unroll 16
  for (int j = 0; j < ring_block; ++j) {
    if (j >= cols) break;
#pragma GCC unroll 16
    for (int i = 0; i < j; ++i) {
      const typename V::vec b = V::set1(square[j * ring_block + i]);
#pragma GCC unroll 16
      for (int v = 0; v < tv; ++v)
        t.c[j][v] = V::add(t.c[j][v], V::mul(b, V::load(d + i * stride + v * V::width)));
    }
    const typename V::vec diag = V::set1(square[j * ring_block + j]);
#pragma GCC unroll 16
    for (int v = 0; v < tv; ++v) {
      const std::size_t at = static_cast<std::size_t>(j * stride + v * V::width);
      V::store(out + at, V::add(t.c[j][v], V::mul(diag, V::load(d + at))));
    }
  }
}

// How far ahead of the kernel the table is requested, in doubles. The
// hardware prefetcher alone leaves the multiply units waiting once the table
// outgrows the caches; 2 KB ahead measured best of 1, 2 and 4 KB (4 KB cost
// 4 to 8 % of the rate at n = 4096).
constexpr std::size_t table_prefetch_ahead = 256;

// Requests the table's lines that lie table_prefetch_ahead doubles past
// [at, at + count), staying inside the table's size doubles.
inline void prefetch_table(const double* table, std::size_t size, const double* at,
                           std::size_t count) {
  const std::size_t from = static_cast<std::size_t>(at - table) + table_prefetch_ahead;
  const std::size_t to = from + count < size ? from + count : size;
  for (std::size_t i = from; i < to; i += 8) __builtin_prefetch(table + i);
}

// What solve_batch does at the end of each column.
//   clip: peels, clipping negative rings and counting them in zeroed;
//   keep: peels and keeps negative rings (the linear peel);
//   project: projects the ring values in work into out.
enum class column_step { clip, keep, project };

// Solves one batch in work (element k of lane l at work[k * lanes + l]):
// projections in, ring values out (clipped when step says so, and counted
// lane by lane into zeroed[0 .. lanes)). For step project, work holds ring
// values and stays as it is, and out (laid out as work) receives their
// projection. acc holds ring_super * lanes.
//
// For each super-block the rings outside it are added chunk by chunk, every
// block of the super-block visiting a chunk while its lanes are still in the
// first-level cache; the partial sums wait in acc between chunks. Then each
// block adds the rings inside the super-block before it and finishes its own
// square. The table is read front to back, one part after the other.
template <class V, int tv, int lanes, column_step step>
void solve_batch(double* work, double* acc, int n, const double* table, double* zeroed,
                 double* out) {
  constexpr int tile_lanes = tv * V::width;
  static_assert(lanes % tile_lanes == 0, "lanes must be whole tiles");
  static_assert(lanes <= batch_lanes_max && ring_super <= super_block_max, "scratch too small");
  const std::size_t size = ring_table_doubles(n);
  const double* w = table;
  for (int s = 0; s < ring_super_count(n); ++s) {
    const int s0 = s * ring_super;
    const int q = ring_super_blocks(s, n);
    if (s0 > 0) {
      for (int m0 = 0; m0 < s0; m0 += ring_chunk) {
        for (int i = 0; i < q; ++i) {
          prefetch_table(table, size, w, ring_chunk_size);
          for (int l0 = 0; l0 < lanes; l0 += tile_lanes) {
            double* a = acc + i * ring_block * lanes + l0;
            ring_tile<V, tv> t;
            if (m0 > 0)
              tile_load(t, a, lanes);
            else
              tile_zero(t);
            tile_add_rings(t, w, work + m0 * lanes + l0, lanes, ring_chunk);
            tile_store(t, a, lanes);
          }
          w += ring_chunk_size;
        }
      }
    }
    for (int i = 0; i < q; ++i) {
      const int k0 = s0 + i * ring_block;
      const double* square = w + (k0 - s0) * ring_block;
      prefetch_table(table, size, w,
                     static_cast<std::size_t>((k0 - s0) * ring_block) + ring_square_size);
      for (int l0 = 0; l0 < lanes; l0 += tile_lanes) {
        ring_tile<V, tv> t;
        if (s0 > 0)
          tile_load(t, acc + i * ring_block * lanes + l0, lanes);
        else
          tile_zero(t);
        tile_add_rings(t, w, work + s0 * lanes + l0, lanes, k0 - s0);
        const int cols = min_int(ring_block, n - k0);
        if constexpr (step == column_step::project)
          tile_project<V, tv>(t, square, work + k0 * lanes + l0, out + k0 * lanes + l0, lanes,
                              cols);
        else
          tile_finish<V, tv, step == column_step::clip>(t, square, work + k0 * lanes + l0, lanes,
                                                        cols, zeroed + l0);
      }
      w = square + ring_square_size;
    }
  }
}

// Rows move between the caller's rows and the lane-interleaved batch one group
// of V::width lanes at a time, transpose_columns columns per step: a group's
// slice of work is then whole cache lines, and with rows a power of two apart
// only a group's rows, not the whole batch's, compete for a cache set.
constexpr int transpose_columns = 16;

// Copies up to lanes rows into work as doubles; missing lanes get zeros,
// which solve harmlessly and are never written back. Full groups of
// V::width rows move V::width columns at a time with the ops' block moves
// when it has them (a register transpose); the rest goes value by value.
template <class V, int lanes>
void gather_rows(double* work, float* const* rows, int count, int n) {
  constexpr int group = V::width;
  static_assert(transpose_columns % group == 0 && lanes % group == 0, "whole groups");
  for (int l0 = 0; l0 < lanes; l0 += group) {
    for (int k0 = 0; k0 < n; k0 += transpose_columns) {
      const int k1 = min_int(k0 + transpose_columns, n);
      if constexpr (V::has_block_moves) {
        if (l0 + group <= count && k1 - k0 == transpose_columns) {
#pragma GCC unroll 4
          for (int k = k0; k < k1; k += group)
            V::load_rows_block(work + k * lanes + l0, lanes, rows + l0, k);
          continue;
        }
      }
      for (int l = l0; l < l0 + group; ++l) {
        if (l < count) {
          const float* src = rows[l];
          for (int k = k0; k < k1; ++k) work[k * lanes + l] = static_cast<double>(src[k]);
        } else {
          for (int k = k0; k < k1; ++k) work[k * lanes + l] = 0.0;
        }
      }
    }
  }
}

// Writes the ring values of the first count lanes back to the rows, rounded
// to float. With smooth, the end columns as they are, the others
// ((0.5*d[k-1] + d[k]) + 0.5*d[k+1]) * 0.5; without, every column as it is.
// Computed lane-parallel for full groups of lanes and columns (the end
// columns too: at narrow widths they are a good share of the blocks).
template <class V, int lanes, bool smooth>
void scatter_rows(float* const* rows, int count, int n, const double* work) {
  constexpr int group = V::width;
  for (int l0 = 0; l0 < count; l0 += group) {
    for (int k0 = 0; k0 < n; k0 += transpose_columns) {
      const int k1 = min_int(k0 + transpose_columns, n);
      if constexpr (V::has_block_moves) {
        if (l0 + group <= count && k1 - k0 == transpose_columns) {
          const typename V::vec half = V::set1(0.5);
          for (int k = k0; k < k1; k += group) {
            typename V::vec columns[static_cast<std::size_t>(group)];
#pragma GCC unroll 16
            for (int c = 0; c < group; ++c) {
              const double* d = work + (k + c) * lanes + l0;
              if (!smooth || k + c == 0 || k + c == n - 1)
                columns[c] = V::load(d);
              else
                columns[c] =
                    V::mul(V::add(V::add(V::mul(half, V::load(d - lanes)), V::load(d)),
                                  V::mul(half, V::load(d + lanes))),
                           half);
            }
            V::store_rows_block(rows + l0, k, columns);
          }
          continue;
        }
      }
      for (int l = l0; l < min_int(l0 + group, count); ++l) {
        float* dst = rows[l];
        const double* d = work + l;
        for (int k = k0; k < k1; ++k) {
          if (!smooth || k == 0 || k == n - 1)
            dst[k] = static_cast<float>(d[k * lanes]);
          else
            dst[k] = static_cast<float>(
                ((0.5 * d[(k - 1) * lanes] + d[k * lanes]) + 0.5 * d[(k + 1) * lanes]) * 0.5);
        }
      }
    }
  }
}

// Copies the ring values of the first count lanes out, unsmoothed.
template <int lanes>
void scatter_rings(double* const* rings, int count, int n, const double* work) {
  for (int l = 0; l < count; ++l)
    for (int k = 0; k < n; ++k) rings[l][k] = work[k * lanes + l];
}

// Solves up to lanes rows as one batch and writes them back. Returns how
// many rings of those rows the clipped peel set to 0.
template <class V, int tv, int lanes, bool clip, bool smooth>
std::int64_t run_batch(float* const* rows, int count, int n, const double* table, double* work,
                       double* const* rings) {
  double* acc = work + static_cast<std::size_t>(n) * lanes;
  double zeroed[static_cast<std::size_t>(lanes)] = {};
  gather_rows<V, lanes>(work, rows, count, n);
  solve_batch<V, tv, lanes, clip ? column_step::clip : column_step::keep>(work, acc, n, table,
                                                                          zeroed, nullptr);
  if (rings == nullptr)
    scatter_rows<V, lanes, smooth>(rows, count, n, work);
  else
    scatter_rings<lanes>(rings, count, n, work);
  std::int64_t total = 0;
  // Lanes past count hold zeros, which never clip; they are left out all the same.
  if constexpr (clip)
    for (int l = 0; l < count; ++l) total += static_cast<std::int64_t>(zeroed[l]);
  return total;
}

// Projects up to lanes rows as one batch and writes them back. work holds
// n * lanes ring values, then n * lanes projections, then the sums.
template <class V, int tv, int lanes>
void run_projection_batch(float* const* rows, int count, int n, const double* table,
                          double* work) {
  double* out = work + static_cast<std::size_t>(n) * lanes;
  double* acc = out + static_cast<std::size_t>(n) * lanes;
  gather_rows<V, lanes>(work, rows, count, n);
  solve_batch<V, tv, lanes, column_step::project>(work, acc, n, table, nullptr, out);
  scatter_rows<V, lanes, false>(rows, count, n, out);
}

// The shape of one batch: tile vectors and lanes.
template <int tile_vectors, int batch_lanes>
struct batch_shape {
  static constexpr int tv = tile_vectors;
  static constexpr int lanes = batch_lanes;
};

// Cuts count rows into batches and calls run(first row, rows, shape) for
// each. Full batches take lanes rows; leftover rows go in the narrowest
// batch of one vector, two vectors or one tile that holds them, so that a
// short call does not pay for a wide batch.
template <class V, int tv, int lanes, class F>
void for_each_batch(int count, F&& run) {
  int r = 0;
  for (; count - r >= lanes; r += lanes) run(r, lanes, batch_shape<tv, lanes>{});
  const int left = count - r;
  if (left == 0) return;
  constexpr int tile_lanes = tv * V::width;
  if (left <= V::width)
    run(r, left, batch_shape<1, V::width>{});
  else if (left <= 2 * V::width && 2 * V::width < tile_lanes)
    run(r, left, batch_shape<2, 2 * V::width>{});
  else if (left <= tile_lanes && tile_lanes < lanes)
    run(r, left, batch_shape<tv, tile_lanes>{});
  else
    run(r, left, batch_shape<tv, lanes>{});
}

// The whole engine for one variant. With rings == nullptr the ring values,
// smoothed or not, replace the rows; otherwise the rows are left alone and
// rings[r] receives row r's ring values, which lets tests compare every
// double. Returns how many rings the clipped peel set to 0.
template <class V, int tv, int lanes, bool clip, bool smooth>
std::int64_t invert_rows(float* const* rows, int count, int n, const double* table,
                         double* scratch, double* const* rings) {
  if (n <= 0 || count <= 0) return 0;
  double* work = align_64(scratch);
  std::int64_t zeroed = 0;
  for_each_batch<V, tv, lanes>(count, [&](int r, int here, auto shape) {
    using S = decltype(shape);
    zeroed += run_batch<V, S::tv, S::lanes, clip, smooth>(rows + r, here, n, table, work,
                                                          rings ? rings + r : nullptr);
  });
  return zeroed;
}

// The entry of one instruction-set variant: the peel and the smoothing pick
// the instantiation, so no copy carries a test for either in its loops.
template <class V, int tv, int lanes>
std::int64_t invert_rows_peel(peel_kind peel, bool smooth, float* const* rows, int count, int n,
                              const double* table, double* scratch, double* const* rings) {
  if (peel == peel_kind::linear)
    return smooth ? invert_rows<V, tv, lanes, false, true>(rows, count, n, table, scratch, rings)
                  : invert_rows<V, tv, lanes, false, false>(rows, count, n, table, scratch, rings);
  return smooth ? invert_rows<V, tv, lanes, true, true>(rows, count, n, table, scratch, rings)
                : invert_rows<V, tv, lanes, true, false>(rows, count, n, table, scratch, rings);
}

// The forward projection for one variant: rows[r] holds row r's ring values
// and receives their projection. scratch holds projection_scratch_doubles(n).
template <class V, int tv, int lanes>
void project_rows(float* const* rows, int count, int n, const double* table, double* scratch) {
  if (n <= 0 || count <= 0) return;
  double* work = align_64(scratch);
  for_each_batch<V, tv, lanes>(count, [&](int r, int here, auto shape) {
    using S = decltype(shape);
    run_projection_batch<V, S::tv, S::lanes>(rows + r, here, n, table, work);
  });
}

}  // namespace
}  // namespace korvind

#endif
