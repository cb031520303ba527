#ifndef KORVIND_APP_RUN_DRIVER_H
#define KORVIND_APP_RUN_DRIVER_H

#include <cstdio>

#include "inversion/solver.h"

namespace korvind {

// The streams of one run: the image comes from in (unless the command line
// names a file), goes to out, and every message goes to err.
struct run_io {
  std::FILE* in = nullptr;
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;
};

// The whole run, from the command line to the last output row, with the given
// solve. Returns the exit status: 0 after a complete run or "-version", -1
// after the help box, 1 after the usage report or a fatal error, which it
// writes to err (after flushing out, so that every row written reaches the
// reader). Closes out at the end of a complete run, reporting a failure
// there, and any file it opened; leaves in and err open. Keeps nothing
// between calls: a second run in the same process behaves as the first.
int run_korvind(int argc, char** argv, const run_io& io, solver_kind solver = solver_kind::fast);

}  // namespace korvind

#endif
