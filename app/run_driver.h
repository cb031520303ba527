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
// solve. Returns 0 after a complete run or "-version"; the help box, the usage
// report and fatal errors end the process (in fuzz builds they throw
// run_ended). Closes out at the end, reporting a failure there, and any file
// it opened; leaves in and err open. Keeps nothing between calls: a second
// run in the same process behaves as the first.
int run_korvind(int argc, char** argv, const run_io& io, solver_kind solver = solver_kind::fast);

}  // namespace korvind

#endif
