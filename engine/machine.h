#ifndef KORVIND_ENGINE_MACHINE_H
#define KORVIND_ENGINE_MACHINE_H

#include <cstddef>
#include <memory>

namespace korvind {

// What this machine offers a run.
struct machine_limits {
  int cores = 1;              // cores this process may run on
  double memory_bytes = 0.0;  // physical memory; 0 when unknown
};

machine_limits read_machine_limits();

// Releases a block from allocate_zeroed: mapped ones with munmap, the others
// with free.
struct free_block {
  std::size_t mapped = 0;  // bytes mapped, 0 for blocks from calloc
  void operator()(void* p) const;
};

template <typename T>
using owned_block = std::unique_ptr<T[], free_block>;

// count zero-filled elements of T (nothing for 0). Large blocks come fresh
// from the kernel, aligned to and advised into huge pages: a table in 4 KiB
// pages costs a page fault per page, and zeroing it again in user space as
// much once more. Null when the memory cannot be had (and for 0 bytes).
void* allocate_zeroed_bytes(std::size_t bytes, std::size_t* mapped);

// A block of count elements, or an empty one for 0; *ok false when a
// non-empty block could not be had.
template <typename T>
owned_block<T> allocate_zeroed(std::size_t count, bool* ok) {
  std::size_t mapped = 0;
  void* p = allocate_zeroed_bytes(count * sizeof(T), &mapped);
  *ok = count == 0 || p != nullptr;
  return owned_block<T>(static_cast<T*>(p), free_block{mapped});
}

}  // namespace korvind

#endif
