#ifndef KORVIND_INVERSION_RING_TABLE_LAYOUT_H
#define KORVIND_INVERSION_RING_TABLE_LAYOUT_H

#include <cstddef>

// Where each ring length lives in the packed ring table, laid out in exactly
// the order the batched kernel reads it, so that the whole table is one
// sequential stream.
//
// Columns come in blocks of ring_block (four), blocks in super-blocks of
// ring_super columns. Super-block s (first column s0 = s * ring_super, q
// blocks, fewer only in the last) holds:
//   1. the rings outside it, m < s0, in chunks of ring_chunk rings: for each
//      chunk, for each block i of the super-block, for each ring m of the
//      chunk, the ring_block values w(m, k0 + j), j ascending (k0 = first
//      column of block i);
//   2. then for each block i: the same runs for the rings s0 <= m < k0, and a
//      ring_block x ring_block square whose row j holds w(k0 + i', k0 + j)
//      at i' < j and the diagonal entry(k0 + j, k0 + j) at i' == j.
// Slots of columns at or beyond the width, and above the square's diagonal,
// hold 0.0; they feed only sums that no column uses. Every part starts at a
// multiple of 8 doubles.
//
// The functions sit in an unnamed namespace because this header is compiled
// into translation units built for different instruction sets: a shared
// inline copy could be merged by the linker into code meant for a narrower
// machine.

namespace korvind {
namespace {

constexpr int ring_block = 4;
constexpr int ring_super = 64;
constexpr int ring_chunk = 16;
constexpr int blocks_per_super = ring_super / ring_block;
constexpr std::size_t ring_square_size = ring_block * ring_block;
// One block's values for one chunk of rings.
constexpr std::size_t ring_chunk_size = ring_chunk * ring_block;

constexpr int ring_block_count(int n) { return n <= 0 ? 0 : (n + ring_block - 1) / ring_block; }

constexpr int ring_super_count(int n) { return n <= 0 ? 0 : (n + ring_super - 1) / ring_super; }

// Blocks in super-block s of a half of width n.
constexpr int ring_super_blocks(int s, int n) {
  return ring_block_count(n) - s * blocks_per_super < blocks_per_super
             ? ring_block_count(n) - s * blocks_per_super
             : blocks_per_super;
}

// Doubles in part 1 of super-block s holding q blocks.
constexpr std::size_t ring_outer_size(int s, int q) {
  return static_cast<std::size_t>(s) * (ring_super / ring_chunk) * static_cast<std::size_t>(q) *
         ring_chunk_size;
}

// Doubles in part 2 before block i: block i' holds i' * ring_block runs and a square.
constexpr std::size_t ring_inner_offset(int i) {
  return ring_square_size * static_cast<std::size_t>(i) * (static_cast<std::size_t>(i) + 1) / 2;
}

// Where super-block s starts: every super-block before it is full.
constexpr std::size_t ring_super_offset(int s) {
  std::size_t offset = 0;
  for (int t = 0; t < s; ++t)
    offset += ring_outer_size(t, blocks_per_super) + ring_inner_offset(blocks_per_super);
  return offset;
}

constexpr std::size_t ring_table_doubles(int n) {
  const int supers = ring_super_count(n);
  if (supers == 0) return 0;
  const int q = ring_super_blocks(supers - 1, n);
  return ring_super_offset(supers - 1) + ring_outer_size(supers - 1, q) + ring_inner_offset(q);
}

}  // namespace
}  // namespace korvind

#endif
