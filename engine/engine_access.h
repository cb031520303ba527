#ifndef KORVIND_ENGINE_ENGINE_ACCESS_H
#define KORVIND_ENGINE_ENGINE_ACCESS_H

#include "engine/machine.h"
#include "inversion/solver.h"
#include "korvind/korvind.h"

namespace korvind {

// What the public header keeps out of sight: the solve an engine runs (the
// reference one serves only benchmarks and comparisons) and the machine it
// plans for (tests plan for machines they are not on).
struct engine_access {
  static void set_solver(engine& e, solver_kind solver);
  static void set_machine(engine& e, const machine_limits& machine);
};

}  // namespace korvind

#endif
