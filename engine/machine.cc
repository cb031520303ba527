#include "engine/machine.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace korvind {

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

int available_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(std::min<long>(n, 1024)) : 1;
}

std::size_t whole_huge_pages(std::size_t bytes) {
  return (bytes + huge_page - 1) / huge_page * huge_page;
}

// Fresh pages from the kernel, zero already, starting on a huge-page boundary.
// Null if the kernel refuses.
void* map_zeroed(std::size_t bytes) {
  const std::size_t length = whole_huge_pages(bytes);
  void* raw = mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + huge_page - 1) & ~(huge_page - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + length + huge_page;
  if (end > aligned + length)
    munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
#ifdef MADV_HUGEPAGE
  // Only advice: where the kernel declines, the block works as it is. The
  // tail past the last whole huge page stays in small pages, which the
  // block does not fill either.
  const std::size_t whole = bytes / huge_page * huge_page;
  if (whole > 0) madvise(reinterpret_cast<void*>(aligned), whole, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

machine_limits read_machine_limits() {
  machine_limits m;
  m.cores = available_cores();
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0)
    m.memory_bytes = static_cast<double>(pages) * static_cast<double>(page_size);
  return m;
}

void free_block::operator()(void* p) const {
  if (mapped > 0)
    munmap(p, mapped);
  else
    std::free(p);
}

void* allocate_zeroed_bytes(std::size_t bytes, std::size_t* mapped) {
  *mapped = 0;
  if (bytes == 0) return nullptr;
  if (bytes < huge_page) return std::calloc(bytes, 1);
  void* p = map_zeroed(bytes);
  if (p != nullptr) *mapped = whole_huge_pages(bytes);
  return p;
}

}  // namespace korvind
