#ifndef KORVIND_INVERSION_RING_TABLE_LAYOUT_H
#define KORVIND_INVERSION_RING_TABLE_LAYOUT_H

#include <cstddef>

// Where each ring length lives in the packed ring table. Columns are taken in
// blocks of ring_block; block b (columns k0 = b*ring_block ..) holds
//   for each m < k0, the ring_block values w(m, k0 + j), j ascending, so that
//   the kernel reads one short contiguous run per ring it adds;
//   then a ring_block x ring_block square, row j holding w(k0 + i, k0 + j) for
//   i < j and the diagonal entry(k0 + j, k0 + j) at i == j.
// Every block starts at a multiple of 8 doubles.
//
// The functions sit in an unnamed namespace because this header is compiled
// into translation units built for different instruction sets: a shared
// inline copy could be merged by the linker into code meant for a narrower
// machine.

namespace korvind {
namespace {

constexpr int ring_block = 4;

// Offset of block b: the blocks before it hold ring_block * k0 + square each.
constexpr std::size_t ring_block_offset(int b) {
  return static_cast<std::size_t>(ring_block) * ring_block * static_cast<std::size_t>(b) *
         (static_cast<std::size_t>(b) + 1) / 2;
}

constexpr int ring_block_count(int n) { return n <= 0 ? 0 : (n + ring_block - 1) / ring_block; }

// Ring run of column block b: element [m * ring_block + j] is w(m, k0 + j).
constexpr std::size_t ring_run_offset(int b) { return ring_block_offset(b); }

// Square of column block b: element [j * ring_block + i].
constexpr std::size_t ring_square_offset(int b) {
  return ring_block_offset(b) +
         static_cast<std::size_t>(ring_block) * ring_block * static_cast<std::size_t>(b);
}

}  // namespace
}  // namespace korvind

#endif
