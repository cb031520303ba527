#ifndef KORVIND_INVERSION_BATCHED_KERNEL_H
#define KORVIND_INVERSION_BATCHED_KERNEL_H

// The lane-batched solve, written once over a small set of vector operations
// and compiled once per instruction set (batched_kernel_<isa>.cc). Each SIMD
// lane carries one row and performs exactly the reference's operations in the
// reference's order: every ring sum starts from 0.0 in its own accumulator and
// adds w(m,k) * d[m] for ascending m, then the difference is divided by the
// diagonal and, for the clipped peel, clipped. Only the loop nesting
// differs, which moves no rounding.
//
// Everything here is in an unnamed namespace: this header is compiled with
// different instruction-set flags in different translation units, and shared
// inline copies could be merged by the linker into code for the wrong machine.
// For the same reason the kernels call no standard-library templates.
//
// An ops type V provides: vec, width (lanes per vec), zero(), set1(double),
// load(const double*), store(double*, vec), add, sub, mul, div, and
// clip(x) == (x < 0.0 ? 0.0 : x) lane by lane (NaN and -0.0 pass through),
// and has_block_moves; when true also
//   load_rows_block(double* at, int stride, const float* const* rows, int k):
//     at[c * stride + r] = rows[r][k + c] as double, for r, c < width;
//   store_rows_block(float* const* rows, int k, const vec* columns):
//     rows[r][k + c] = lane r of columns[c] rounded to float.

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
// values out).
template <class V, int tv, bool clip>
inline void tile_finish(ring_tile<V, tv>& t, const double* square, double* d, int stride,
                        int cols) {
  typename V::vec solved[ring_block][static_cast<std::size_t>(tv)];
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
      if constexpr (clip) solved[j][v] = V::clip(solved[j][v]);
      V::store(at, solved[j][v]);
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

// Solves one batch in work (element k of lane l at work[k * lanes + l]):
// projections in, ring values out (clipped when clip is set). acc holds
// ring_super * lanes.
//
// For each super-block the rings outside it are added chunk by chunk, every
// block of the super-block visiting a chunk while its lanes are still in the
// first-level cache; the partial sums wait in acc between chunks. Then each
// block adds the rings inside the super-block before it and finishes its own
// square. The table is read front to back, one part after the other.
template <class V, int tv, int lanes, bool clip>
void solve_batch(double* work, double* acc, int n, const double* table) {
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
        tile_finish<V, tv, clip>(t, square, work + k0 * lanes + l0, lanes,
                                 min_int(ring_block, n - k0));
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

// Writes the smoothed ring values of the first count lanes back to the rows:
// the end columns as they are, the others ((0.5*d[k-1] + d[k]) + 0.5*d[k+1])
// * 0.5, computed lane-parallel for full groups of lanes and columns (the end
// columns too: at narrow widths they are a good share of the blocks).
template <class V, int lanes>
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
              if (k + c == 0 || k + c == n - 1)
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
          if (k == 0 || k == n - 1)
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

// Solves up to lanes rows as one batch and writes them back.
template <class V, int tv, int lanes, bool clip>
void run_batch(float* const* rows, int count, int n, const double* table, double* work,
               double* const* rings) {
  double* acc = work + static_cast<std::size_t>(n) * lanes;
  gather_rows<V, lanes>(work, rows, count, n);
  solve_batch<V, tv, lanes, clip>(work, acc, n, table);
  if (rings == nullptr)
    scatter_rows<V, lanes>(rows, count, n, work);
  else
    scatter_rings<lanes>(rings, count, n, work);
}

// The whole engine for one variant. With rings == nullptr the smoothed values
// replace the rows; otherwise the rows are left alone and rings[r] receives
// row r's ring values, which lets tests compare every double.
// Full batches take lanes rows; leftover rows go in the narrowest batch of
// one vector, two vectors or one tile that holds them, so that a short call
// does not pay for a wide batch.
template <class V, int tv, int lanes, bool clip>
void invert_rows(float* const* rows, int count, int n, const double* table, double* scratch,
                 double* const* rings) {
  if (n <= 0 || count <= 0) return;
  double* work = align_64(scratch);
  int r = 0;
  for (; count - r >= lanes; r += lanes)
    run_batch<V, tv, lanes, clip>(rows + r, lanes, n, table, work, rings ? rings + r : nullptr);
  const int left = count - r;
  double* const* tail_rings = rings ? rings + r : nullptr;
  if (left == 0) return;
  constexpr int tile_lanes = tv * V::width;
  if (left <= V::width)
    run_batch<V, 1, V::width, clip>(rows + r, left, n, table, work, tail_rings);
  else if (left <= 2 * V::width && 2 * V::width < tile_lanes)
    run_batch<V, 2, 2 * V::width, clip>(rows + r, left, n, table, work, tail_rings);
  else if (left <= tile_lanes && tile_lanes < lanes)
    run_batch<V, tv, tile_lanes, clip>(rows + r, left, n, table, work, tail_rings);
  else
    run_batch<V, tv, lanes, clip>(rows + r, left, n, table, work, tail_rings);
}

// The entry of one instruction-set variant: the peel kind picks the
// instantiation, so the clipped peel's code carries no test for it.
template <class V, int tv, int lanes>
void invert_rows_peel(peel_kind peel, float* const* rows, int count, int n, const double* table,
                      double* scratch, double* const* rings) {
  if (peel == peel_kind::linear)
    invert_rows<V, tv, lanes, false>(rows, count, n, table, scratch, rings);
  else
    invert_rows<V, tv, lanes, true>(rows, count, n, table, scratch, rings);
}

}  // namespace
}  // namespace korvind

#endif
