#ifndef KORVIND_ENGINE_ENGINE_STATE_H
#define KORVIND_ENGINE_ENGINE_STATE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/half_tables.h"
#include "engine/machine.h"
#include "engine/worker_pool.h"
#include "inversion/solver.h"
#include "korvind/korvind.h"

namespace korvind {

// What an engine keeps from one call to the next. Window rows and the
// calling thread's scratch only grow, and only between calls; each worker's
// scratch is the pool's.
struct engine::state {
  solver_kind solver = solver_kind::fast;
  machine_limits machine = read_machine_limits();
  // Set while a call runs, so that a second one on another thread is turned
  // away instead of sharing the pool, tables and rows.
  std::atomic<bool> busy{false};
  worker_pool pool;
  half_tables tables;
  owned_block<float> windows;
  std::size_t window_floats = 0;
  owned_block<double> scratch;
  std::size_t scratch_doubles = 0;
  // The leading rows read to find the axis: kept and only grown, in huge
  // pages where the system has them, since a fresh block of small pages
  // costs a fault per page before any row is inverted.
  owned_block<unsigned char> ahead;
  std::size_t ahead_bytes = 0;
};

// A block of count elements that only grows: the one there when it is large
// enough, else a new one, the old one released first.
template <typename T>
bool grow_block(owned_block<T>* block, std::size_t* have, std::size_t count) {
  if (*have >= count) return true;
  block->reset();
  *have = 0;
  bool ok = false;
  *block = allocate_zeroed<T>(count, &ok);
  if (ok) *have = count;
  return ok;
}

}  // namespace korvind

#endif
