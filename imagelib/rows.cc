/*
 * Hands out uninitialised rows from malloc, to be given back through pm_freerow; a negative count
 * is taken as 0.
 */
#include "imagelib/rows.h"

#include <cstdlib>

#include "imagelib/report.h"

namespace korvind {

void* pm_allocrow(int count, std::size_t size) {
  const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
  void* row = std::malloc(n * size > 0 ? n * size : 1);
  if (row == nullptr) pm_error("out of memory");
  return row;
}

void pm_freerow(void* row) { std::free(row); }

}  // namespace korvind
