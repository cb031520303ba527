#ifndef KORVIND_INVERSION_NOISE_KERNEL_H
#define KORVIND_INVERSION_NOISE_KERNEL_H

// The lane-batched noise kernels, written once over a small set of vector
// operations and compiled once per instruction set (noise_kernel_<isa>.cc):
//   - the propagation: each lane carries one half-row's variances and forms
//     every output's sum exactly as propagate_noise_half_row does, from 0.0
//     in its own accumulator, adding c(k, j) * v[j] for ascending j, then the
//     square root rounded to float;
//   - the unit-column solve that fills the noise table: each lane carries
//     one column j of the linear peel's inverse, the peel of the unit vector
//     e_j, and does exactly the peel's operations in the peel's order.
// Only the loop nesting differs from the plain code, which moves no rounding.
//
// V is one of the vector-operation structs of simd_<isa>.h, which says what
// each operation does; the propagation takes square roots, and its block
// moves take rows of doubles.
//
// Everything here is in an unnamed namespace: this header is compiled with
// different instruction-set flags in different translation units, and shared
// inline copies could be merged by the linker into code for the wrong machine.
// For the same reason the kernels call no standard-library templates.

#include <cstddef>
#include <cstdint>

#include "inversion/noise_table_layout.h"

namespace korvind {
namespace {

// Widest batch any variant uses, for scratch sizes.
constexpr int noise_lanes_max = 32;

inline int noise_min(int a, int b) { return a < b ? a : b; }

inline double* noise_align_64(double* p) {
  const std::uintptr_t bits = reinterpret_cast<std::uintptr_t>(p);
  return reinterpret_cast<double*>((bits + 63) & ~static_cast<std::uintptr_t>(63));
}

// Doubles of scratch for propagate_rows' callers: the variances of a batch,
// the sigmas and the sums of a super-block, and room to align.
constexpr std::size_t noise_scratch_doubles(int n) {
  return n <= 0 ? 0
                : (static_cast<std::size_t>(n) + 2 * noise_super) * noise_lanes_max + 8;
}

// Doubles of scratch for solve_unit_columns' callers: the columns of a group,
// the sums of a panel, and room to align.
constexpr std::size_t noise_build_scratch_doubles(int n) {
  return n <= 0 ? 0
                : (static_cast<std::size_t>(n) + noise_super) * noise_lanes_max + 8;
}

// A register tile: noise_block outputs (or rows) by tile_vectors vectors of lanes.
template <class V, int tile_vectors>
struct noise_tile {
  typename V::vec c[noise_block][static_cast<std::size_t>(tile_vectors)];
};

template <class V, int tv>
inline void noise_tile_zero(noise_tile<V, tv>& t) {
#pragma GCC unroll 16
  for (int r = 0; r < noise_block; ++r)
#pragma GCC unroll 16
    for (int v = 0; v < tv; ++v) t.c[r][v] = V::zero();
}

// acc holds row r's lanes at acc[r * stride].
template <class V, int tv>
inline void noise_tile_load(noise_tile<V, tv>& t, const double* acc, int stride) {
#pragma GCC unroll 16
  for (int r = 0; r < noise_block; ++r)
#pragma GCC unroll 16
    for (int v = 0; v < tv; ++v) t.c[r][v] = V::load(acc + r * stride + v * V::width);
}

template <class V, int tv>
inline void noise_tile_store(const noise_tile<V, tv>& t, double* acc, int stride) {
#pragma GCC unroll 16
  for (int r = 0; r < noise_block; ++r)
#pragma GCC unroll 16
    for (int v = 0; v < tv; ++v) V::store(acc + r * stride + v * V::width, t.c[r][v]);
}

// Adds count terms to every row of the tile: term j's lanes at x (terms
// stride apart), its noise_block coefficients at w (one run per term).
template <class V, int tv>
inline void noise_tile_add_runs(noise_tile<V, tv>& t, const double* w, const double* x,
                                int stride, int count) {
#pragma GCC unroll 2
  for (int j = 0; j < count; ++j) {
    typename V::vec y[static_cast<std::size_t>(tv)];
#pragma GCC unroll 16
    for (int v = 0; v < tv; ++v) y[v] = V::load(x + v * V::width);
#pragma GCC unroll 16
    for (int r = 0; r < noise_block; ++r) {
      const typename V::vec b = V::set1(w[r]);
#pragma GCC unroll 16
      for (int v = 0; v < tv; ++v) t.c[r][v] = V::add(t.c[r][v], V::mul(b, y[v]));
    }
    w += noise_block;
    x += stride;
  }
}

// How far ahead of the kernel the table is requested, in doubles; the same
// distance as the peel's, whose table it resembles in size and order.
constexpr std::size_t noise_prefetch_ahead = 256;

inline void noise_prefetch(const double* table, std::size_t size, const double* at,
                           std::size_t count) {
  const std::size_t from = static_cast<std::size_t>(at - table) + noise_prefetch_ahead;
  const std::size_t to = from + count < size ? from + count : size;
  for (std::size_t i = from; i < to; i += 8) __builtin_prefetch(table + i);
}

// Requests the floats [from, to) of a row with intent to write them.
inline void noise_prefetch_for_write(float* row, int from, int to) {
  for (int k = from; k < to; k += 16) __builtin_prefetch(row + k, 1, 2);
  __builtin_prefetch(row + to - 1, 1, 2);
}

// Rows move between the caller's rows and the lane-interleaved batch one group
// of V::width lanes at a time, noise_transpose_columns columns per step.
constexpr int noise_transpose_columns = 16;

// Copies up to lanes rows of variances into v; missing lanes get zeros,
// which propagate harmlessly and are never written back.
template <class V, int lanes>
void gather_variances(double* v, const double* const* rows, int count, int n) {
  constexpr int group = V::width;
  static_assert(noise_transpose_columns % group == 0 && lanes % group == 0, "whole groups");
  for (int l0 = 0; l0 < lanes; l0 += group) {
    for (int k0 = 0; k0 < n; k0 += noise_transpose_columns) {
      const int k1 = noise_min(k0 + noise_transpose_columns, n);
      if constexpr (V::has_block_moves) {
        if (l0 + group <= count && k1 - k0 == noise_transpose_columns) {
#pragma GCC unroll 4
          for (int k = k0; k < k1; k += group)
            V::load_rows_block(v + k * lanes + l0, lanes, rows + l0, k);
          continue;
        }
      }
      for (int l = l0; l < l0 + group; ++l) {
        if (l < count) {
          const double* src = rows[l];
          for (int k = k0; k < k1; ++k) v[k * lanes + l] = src[k];
        } else {
          for (int k = k0; k < k1; ++k) v[k * lanes + l] = 0.0;
        }
      }
    }
  }
}

// Writes the first count lanes' sigmas of the outputs [from, to) back to the
// rows as floats; output k of lane l at sigma[(k - from) * lanes + l]. from
// is a multiple of noise_transpose_columns.
template <class V, int lanes>
void scatter_sigmas(float* const* rows, int count, int from, int to, const double* sigma) {
  constexpr int group = V::width;
  for (int l0 = 0; l0 < count; l0 += group) {
    for (int k0 = from; k0 < to; k0 += noise_transpose_columns) {
      const int k1 = noise_min(k0 + noise_transpose_columns, to);
      if constexpr (V::has_block_moves) {
        if (l0 + group <= count && k1 - k0 == noise_transpose_columns) {
          for (int k = k0; k < k1; k += group) {
            typename V::vec columns[static_cast<std::size_t>(group)];
#pragma GCC unroll 16
            for (int c = 0; c < group; ++c)
              columns[c] = V::load(sigma + (k + c - from) * lanes + l0);
            V::store_rows_block(rows + l0, k, columns);
          }
          continue;
        }
      }
      for (int l = l0; l < noise_min(l0 + group, count); ++l) {
        float* dst = rows[l];
        for (int k = k0; k < k1; ++k) dst[k] = static_cast<float>(sigma[(k - from) * lanes + l]);
      }
    }
  }
}

// Copies the first count lanes' sums of the outputs [from, to) out as they are.
template <int lanes>
void scatter_sums(double* const* sums, int count, int from, int to, const double* sigma) {
  for (int l = 0; l < count; ++l)
    for (int k = from; k < to; ++k) sums[l][k] = sigma[(k - from) * lanes + l];
}

// Takes the square roots of the vectors [from, to) of sigma in place.
template <class V>
inline void noise_roots(double* sigma, int from, int to) {
  for (int i = from; i < to; ++i)
    V::store(sigma + i * V::width, V::sqrt(V::load(sigma + i * V::width)));
}

// Propagates one batch of count rows (count <= lanes): variances in v
// (term j of lane l at v[j * lanes + l]). Writes sigmas[r][k] for r < count,
// or, when roots is not set, the sums before the square root to sums[r][k].
// sigma holds noise_super * lanes (the outputs of one super-block), acc as
// many.
//
// For each super-block the terms before it are added chunk by chunk, every
// block of the super-block visiting a chunk while its lanes are still in the
// first-level cache; the partial sums wait in acc between chunks. Then each
// block adds the terms from the super-block's start to its own end. The
// table is read front to back.
//
// A square root takes the divider longer than the multiply-adds of a term
// take their ports, and a block's roots all at once would stall them; so
// the roots of a super-block's outputs are taken a few at a time between
// the tiles of the next super-block's chunk pass, where the divider is
// otherwise idle, and the outputs go to the rows after it. Their lines of
// the rows are requested for writing a super-block ahead: unlike the peel,
// which writes back over the rows it read, the sigmas go to rows that are
// often not in the caches.
template <class V, int tv, int lanes, bool roots>
void propagate_batch(const double* v, double* sigma, double* acc, int n, const double* table,
                     float* const* sigmas, double* const* sums, int count) {
  constexpr int tile_lanes = tv * V::width;
  static_assert(lanes % tile_lanes == 0, "lanes must be whole tiles");
  static_assert(lanes <= noise_lanes_max, "scratch too small");
  constexpr int sigma_vectors = noise_super * lanes / V::width;
  const std::size_t size = noise_table_doubles(n);
  const double* w = table;
  for (int s = 0; s < noise_super_count(n); ++s) {
    const int s0 = s * noise_super;
    const int q = noise_super_blocks(s, n);
    // The previous super-block's sums wait in sigma, all of its rows.
    const int tiles = s0 / noise_chunk * q * (lanes / tile_lanes);
    // Spreads sigma_vectors roots evenly over the tiles without a division.
    int rooted = 0, credit = 0;
    for (int j0 = 0; j0 < s0; j0 += noise_chunk) {
      for (int i = 0; i < q; ++i) {
        noise_prefetch(table, size, w, noise_chunk_size);
        for (int l0 = 0; l0 < lanes; l0 += tile_lanes) {
          double* a = acc + i * noise_block * lanes + l0;
          noise_tile<V, tv> t;
          if (j0 > 0)
            noise_tile_load(t, a, lanes);
          else
            noise_tile_zero(t);
          noise_tile_add_runs(t, w, v + j0 * lanes + l0, lanes, noise_chunk);
          noise_tile_store(t, a, lanes);
          if (roots) {
            credit += sigma_vectors;
            int due = rooted;
            for (; credit >= tiles; credit -= tiles) ++due;
            noise_roots<V>(sigma, rooted, due);
            rooted = due;
          }
        }
        w += noise_chunk_size;
      }
    }
    if (s > 0) {
      if (roots)
        scatter_sigmas<V, lanes>(sigmas, count, s0 - noise_super, s0, sigma);
      else
        scatter_sums<lanes>(sums, count, s0 - noise_super, s0, sigma);
    }
    const int s1 = noise_min(s0 + noise_super, n);
    const int rows_per_block = (count + q - 1) / q;
    for (int i = 0; i < q; ++i) {
      const int k0 = s0 + i * noise_block;
      if (roots)
        for (int r = i * rows_per_block; r < noise_min((i + 1) * rows_per_block, count); ++r)
          noise_prefetch_for_write(sigmas[r], s0, s1);
      // Every output of the block uses the terms before k0 + 2 (within the
      // width); the three after feed only the outputs below them.
      const int full = noise_min(k0 + 2, n) - s0;
      const int tail = noise_min(noise_tail_terms, n - (k0 + 2));
      const double* triangle = w + (k0 + 2 - s0) * noise_block;
      noise_prefetch(table, size, w, static_cast<std::size_t>(k0 + 5 - s0) * noise_block);
      for (int l0 = 0; l0 < lanes; l0 += tile_lanes) {
        noise_tile<V, tv> t;
        if (s0 > 0)
          noise_tile_load(t, acc + i * noise_block * lanes + l0, lanes);
        else
          noise_tile_zero(t);
        noise_tile_add_runs(t, w, v + s0 * lanes + l0, lanes, full);
        for (int e = 0; e < tail; ++e) {
          const double* x = v + (k0 + 2 + e) * lanes + l0;
          typename V::vec y[static_cast<std::size_t>(tv)];
#pragma GCC unroll 16
          for (int u = 0; u < tv; ++u) y[u] = V::load(x + u * V::width);
#pragma GCC unroll 4
          for (int r = e + 1; r < noise_block; ++r) {
            const typename V::vec b = V::set1(triangle[e * noise_block + r]);
#pragma GCC unroll 16
            for (int u = 0; u < tv; ++u) t.c[r][u] = V::add(t.c[r][u], V::mul(b, y[u]));
          }
        }
        noise_tile_store(t, sigma + (k0 - s0) * lanes + l0, lanes);
      }
      w += static_cast<std::size_t>(k0 + 5 - s0) * noise_block;
    }
  }
  // The last super-block has no pass after it to hide its roots in.
  const int s0 = (noise_super_count(n) - 1) * noise_super;
  if (roots) {
    noise_roots<V>(sigma, 0, (n - s0) * lanes / V::width);
    scatter_sigmas<V, lanes>(sigmas, count, s0, n, sigma);
  } else {
    scatter_sums<lanes>(sums, count, s0, n, sigma);
  }
}

template <class V, int tv, int lanes>
void run_noise_batch(const double* const* variances, float* const* sigmas, int count, int n,
                     const double* table, double* work, double* const* sums) {
  double* sigma = work + static_cast<std::size_t>(n) * lanes;
  double* acc = sigma + noise_super * lanes;
  gather_variances<V, lanes>(work, variances, count, n);
  if (sums == nullptr)
    propagate_batch<V, tv, lanes, true>(work, sigma, acc, n, table, sigmas, nullptr, count);
  else
    propagate_batch<V, tv, lanes, false>(work, sigma, acc, n, table, nullptr, sums, count);
}

// The whole propagation for one variant. With sums == nullptr the sigmas
// go to the rows of sigmas; otherwise sigmas is not read (it may be null)
// and sums[r] receives row r's n variance sums before the square root,
// which lets tests compare every double.
// Full batches take lanes rows;
// leftover rows go in the narrowest batch of one vector, two vectors or one
// tile that holds them, so that a short call does not pay for a wide batch.
template <class V, int tv, int lanes>
void propagate_rows(const double* const* variances, float* const* sigmas, int count, int n,
                    const double* table, double* scratch, double* const* sums) {
  if (n <= 0 || count <= 0) return;
  double* work = noise_align_64(scratch);
  int r = 0;
  for (; count - r >= lanes; r += lanes)
    run_noise_batch<V, tv, lanes>(variances + r, sums ? nullptr : sigmas + r, lanes, n, table,
                                  work, sums ? sums + r : nullptr);
  const int left = count - r;
  if (left == 0) return;
  const double* const* v = variances + r;
  float* const* out = sums ? nullptr : sigmas + r;
  double* const* tail_sums = sums ? sums + r : nullptr;
  constexpr int tile_lanes = tv * V::width;
  if (left <= V::width)
    run_noise_batch<V, 1, V::width>(v, out, left, n, table, work, tail_sums);
  else if (left <= 2 * V::width && 2 * V::width < tile_lanes)
    run_noise_batch<V, 2, 2 * V::width>(v, out, left, n, table, work, tail_sums);
  else if (left <= tile_lanes && tile_lanes < lanes)
    run_noise_batch<V, tv, tile_lanes>(v, out, left, n, table, work, tail_sums);
  else
    run_noise_batch<V, tv, lanes>(v, out, left, n, table, work, tail_sums);
}

// Adds the rings m = from .. to-1 to the rows k0 .. k0+cols-1 of the tile:
// ring m's lanes at d + (m - j0) * group, its lengths
// entry(m, k) - entry(m + 1, k) formed from the path table as the peel forms
// them. Rows past cols get 0.0 lengths and stay unused.
template <class V, int tv>
inline void unit_tile_add_rings(noise_tile<V, tv>& t, const double* d, const double* path,
                                int n, int j0, int k0, int cols, int from, int to) {
  constexpr int group = tv * V::width;
  const std::size_t width = static_cast<std::size_t>(n);
  for (int m = from; m < to; ++m) {
    const double* outer = path + static_cast<std::size_t>(m) * width + k0;
    const double* inner = outer + width;
    const double* x = d + (m - j0) * group;
    typename V::vec y[static_cast<std::size_t>(tv)];
#pragma GCC unroll 16
    for (int v = 0; v < tv; ++v) y[v] = V::load(x + v * V::width);
#pragma GCC unroll 4
    for (int r = 0; r < noise_block; ++r) {
      const typename V::vec b = V::set1(r < cols ? outer[r] - inner[r] : 0.0);
#pragma GCC unroll 16
      for (int v = 0; v < tv; ++v) t.c[r][v] = V::add(t.c[r][v], V::mul(b, y[v]));
    }
  }
}

// Solves the linear peel of the unit vectors e_j for the group's columns
// j = j0 + l, l < tv * V::width, without smoothing: afterwards
// d[(k - j0) * group + l] = A[k][j0 + l] for j0 <= k < n, the same double the
// peel computes for ring k of the row e_(j0+l) (lanes past the width solve
// a zero row). path is the n x n path table; acc holds noise_super * group.
//
// The rings before j0 are skipped: in the peel they are +0.0, so their
// terms leave every sum at +0.0, where a sum started here begins. Rows come
// in panels of noise_super, the rings before a panel in chunks of
// noise_chunk that every block of the panel visits in turn: a chunk's rows
// of the path table stay in the caches, and each table row is read along
// its length.
template <class V, int tv>
void solve_unit_columns(double* d, double* acc, int n, const double* path, int j0) {
  constexpr int group = tv * V::width;
  const std::size_t width = static_cast<std::size_t>(n);
  for (int s0 = j0; s0 < n; s0 += noise_super) {
    const int blocks = (noise_min(noise_super, n - s0) + noise_block - 1) / noise_block;
    for (int m0 = j0; m0 < s0; m0 += noise_chunk) {
      for (int i = 0; i < blocks; ++i) {
        const int k0 = s0 + i * noise_block;
        double* a = acc + i * noise_block * group;
        noise_tile<V, tv> t;
        if (m0 > j0)
          noise_tile_load(t, a, group);
        else
          noise_tile_zero(t);
        unit_tile_add_rings(t, d, path, n, j0, k0, noise_min(noise_block, n - k0), m0,
                            m0 + noise_chunk);
        noise_tile_store(t, a, group);
      }
    }
    for (int i = 0; i < blocks; ++i) {
      const int k0 = s0 + i * noise_block;
      const int cols = noise_min(noise_block, n - k0);
      noise_tile<V, tv> t;
      if (s0 > j0)
        noise_tile_load(t, acc + i * noise_block * group, group);
      else
        noise_tile_zero(t);
      unit_tile_add_rings(t, d, path, n, j0, k0, cols, s0, k0);
      typename V::vec solved[noise_block][static_cast<std::size_t>(tv)];
#pragma GCC unroll 4
      for (int r = 0; r < noise_block; ++r) {
        if (r >= cols) break;
        const int k = k0 + r;
        for (int r2 = 0; r2 < r; ++r2) {
          const double* outer = path + static_cast<std::size_t>(k0 + r2) * width + k;
          const typename V::vec b = V::set1(outer[0] - outer[width]);
#pragma GCC unroll 16
          for (int v = 0; v < tv; ++v) t.c[r][v] = V::add(t.c[r][v], V::mul(b, solved[r2][v]));
        }
        // The row's projection: 1.0 in the lane whose column is k, else 0.0.
        alignas(64) double unit[static_cast<std::size_t>(group)] = {};
        if (k - j0 < group) unit[k - j0] = 1.0;
        const typename V::vec diagonal = V::set1(path[static_cast<std::size_t>(k) * (width + 1)]);
#pragma GCC unroll 16
        for (int v = 0; v < tv; ++v) {
          solved[r][v] = V::div(V::sub(V::load(unit + v * V::width), t.c[r][v]), diagonal);
          V::store(d + (k - j0) * group + v * V::width, solved[r][v]);
        }
      }
    }
  }
}

// A variant's unit-column solve (solve_unit_columns_fn, noise_variants.h):
// the group of tv * V::width columns from j0, in scratch.
template <class V, int tv>
int solve_unit_column_group(double* scratch, int n, const double* path, int j0,
                            const double** columns) {
  constexpr int group = tv * V::width;
  double* d = noise_align_64(scratch);
  solve_unit_columns<V, tv>(d, d + static_cast<std::size_t>(n) * group, n, path, j0);
  *columns = d;
  return group;
}

}  // namespace
}  // namespace korvind

#endif
