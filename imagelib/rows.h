#ifndef KORVIND_IMAGELIB_ROWS_H
#define KORVIND_IMAGELIB_ROWS_H

#include <cstddef>

namespace korvind {

// A row of count elements of size bytes each (at least one byte is allocated,
// so 0 columns is fine). Never returns null: a failure is reported with
// pm_error("out of memory").
void* pm_allocrow(int count, std::size_t size);
void pm_freerow(void* row);

}  // namespace korvind

#endif
