#ifndef KORVIND_INVERSION_NOISE_TABLE_LAYOUT_H
#define KORVIND_INVERSION_NOISE_TABLE_LAYOUT_H

#include <cstddef>

// Where each squared coefficient c(k, j) = B[k][j]^2 lives in the packed
// noise table, laid out in the order the batched propagation reads it, so
// that the whole table is one sequential stream.
//
// Output k sums the terms j < noise_terms(k, n) = min(k + 2, n); the table
// holds a zero where the coefficient is zero (j = k + 1 without smoothing,
// and k = 0, j = 1 with it), so both smoothing choices share one layout and
// one propagation.
//
// Outputs come in blocks of noise_block (four), blocks in super-blocks of
// noise_super outputs. Super-block s (first output s0 = s * noise_super, q
// blocks, fewer only in the last) holds:
//   1. the terms j < s0, in chunks of noise_chunk: for each chunk, for each
//      block i of the super-block, for each j of the chunk, the noise_block
//      values c(k0 + r, j), r ascending (k0 = first output of block i);
//   2. then for each block i: the same runs for s0 <= j <= k0 + 4. Every
//      output of the block uses the terms j < k0 + 2; the last three runs
//      are triangular, j = k0 + 2 + t feeding the outputs r > t only.
// Slots of outputs at or beyond the width, of terms at or beyond the width
// and of unused triangle corners hold 0.0. One more double ends the table:
// the signed coefficient B[n-1][n-1] of the innermost pixel in the innermost
// output.
//
// Everything sits in an unnamed namespace because this header is compiled
// into translation units built for different instruction sets: a shared
// inline copy could be merged by the linker into code meant for a narrower
// machine.

namespace korvind {
namespace {

constexpr int noise_block = 4;
constexpr int noise_super = 64;
constexpr int noise_chunk = 16;
constexpr int noise_blocks_per_super = noise_super / noise_block;
// One block's values for one chunk of terms.
constexpr std::size_t noise_chunk_size = noise_chunk * noise_block;
// Terms past k0 + 1 that some output of block k0 still uses.
constexpr int noise_tail_terms = 3;

constexpr int noise_terms_of(int k, int n) { return k + 2 < n ? k + 2 : n; }

constexpr int noise_block_count(int n) {
  return n <= 0 ? 0 : (n + noise_block - 1) / noise_block;
}

constexpr int noise_super_count(int n) {
  return n <= 0 ? 0 : (n + noise_super - 1) / noise_super;
}

// Blocks in super-block s of a half of width n.
constexpr int noise_super_blocks(int s, int n) {
  return noise_block_count(n) - s * noise_blocks_per_super < noise_blocks_per_super
             ? noise_block_count(n) - s * noise_blocks_per_super
             : noise_blocks_per_super;
}

// Doubles in part 1 of super-block s holding q blocks.
constexpr std::size_t noise_outer_size(int s, int q) {
  return static_cast<std::size_t>(s) * (noise_super / noise_chunk) *
         static_cast<std::size_t>(q) * noise_chunk_size;
}

// Doubles in part 2 before block i: block i' holds 4 * i' + 5 runs.
constexpr std::size_t noise_inner_offset(int i) {
  const std::size_t b = static_cast<std::size_t>(i);
  return 8 * b * b + 12 * b;
}

// Where super-block s starts: every super-block before it is full.
constexpr std::size_t noise_super_offset(int s) {
  if (s <= 0) return 0;
  const std::size_t t = static_cast<std::size_t>(s);
  return noise_outer_size(1, noise_blocks_per_super) * (t * (t - 1) / 2) +
         noise_inner_offset(noise_blocks_per_super) * t;
}

// Doubles of the whole table, the axis coefficient included.
constexpr std::size_t noise_table_doubles(int n) {
  const int supers = noise_super_count(n);
  if (supers == 0) return 0;
  const int q = noise_super_blocks(supers - 1, n);
  return noise_super_offset(supers - 1) + noise_outer_size(supers - 1, q) +
         noise_inner_offset(q) + 1;
}

// The slot of c(k, j), for k < 4 * noise_block_count(n) and j <= k0 + 4.
constexpr std::size_t noise_slot(int k, int j, int n) {
  const int b = k / noise_block, r = k % noise_block;
  const int s = b / noise_blocks_per_super, i = b % noise_blocks_per_super;
  const int s0 = s * noise_super;
  const int q = noise_super_blocks(s, n);
  const std::size_t base = noise_super_offset(s);
  const std::size_t at_r = static_cast<std::size_t>(r);
  if (j < s0)
    return base +
           static_cast<std::size_t>(j / noise_chunk) * static_cast<std::size_t>(q) *
               noise_chunk_size +
           static_cast<std::size_t>(i) * noise_chunk_size +
           static_cast<std::size_t>(j % noise_chunk) * noise_block + at_r;
  return base + noise_outer_size(s, q) + noise_inner_offset(i) +
         static_cast<std::size_t>(j - s0) * noise_block + at_r;
}

}  // namespace
}  // namespace korvind

#endif
