#ifndef KORVIND_APP_RUN_DRIVER_H
#define KORVIND_APP_RUN_DRIVER_H

#include <csignal>
#include <cstdio>

#include "inversion/solver.h"

namespace korvind {

// The streams of one run: the image comes from in (unless the command line
// names a file), goes to out, and every message goes to err.
struct run_io {
  std::FILE* in = nullptr;
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;
  // Set by a signal handler to the number of SIGINT or SIGTERM when one came
  // (null: nothing watches for them). The run then stops at the next window
  // of rows, or before waiting for the next image, keeps every image it has
  // finished, and ends with status 128 + the signal's number.
  const volatile std::sig_atomic_t* stop_signal = nullptr;
};

// The whole run, from the command line to the last output row, with the given
// solve. Returns the exit status: 0 after a complete run or "-version", -1
// after the help box, 1 after the usage report or a fatal error, which it
// writes to err (after flushing out, so that every row written reaches the
// reader), 128 + N after signal N (see run_io::stop_signal). Standard output
// on a terminal is refused before any input is read: the image is binary. Closes out at the end of a complete run, reporting a failure
// there, and any file it opened; leaves in and err open. Keeps nothing
// between calls: a second run in the same process behaves as the first.
int run_korvind(int argc, char** argv, const run_io& io, solver_kind solver = solver_kind::fast);

}  // namespace korvind

#endif
