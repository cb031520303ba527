#ifndef KORVIND_APP_RUN_DRIVER_H
#define KORVIND_APP_RUN_DRIVER_H

#include "app/half_engine.h"

namespace korvind {

// The whole run, from the command line to the last output row, with the given
// solve. Never returns: ends the process with status 0 after a complete run,
// or through the usage report, the help box or a fatal error.
[[noreturn]] void run_korvind(int argc, char** argv, half_engine engine);

// The axis a run uses: the setting, or half the width when the setting is 0.
// An axis outside 0 .. cols is reported with pm_error.
int effective_axis(int axis_setting, int cols);

// The divisor that turns the inverted values of one side into samples.
float side_weight(bool side_on, float pixsize, float factor);

}  // namespace korvind

#endif
