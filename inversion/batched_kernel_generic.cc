// Plain double code for any machine; the compiler may still pair lanes with
// the baseline vector instructions.
#include "inversion/batched_kernel.h"
#include "inversion/batched_variants.h"

namespace korvind {

namespace {

struct generic_ops {
  using vec = double;
  static constexpr bool has_block_moves = false;
  static constexpr int width = 1;
  static vec zero() { return 0.0; }
  static vec set1(double x) { return x; }
  static vec load(const double* p) { return *p; }
  static void store(double* p, vec x) { *p = x; }
  static vec add(vec a, vec b) { return a + b; }
  static vec sub(vec a, vec b) { return a - b; }
  static vec mul(vec a, vec b) { return a * b; }
  static vec div(vec a, vec b) { return a / b; }
  static vec clip(vec x) { return x < 0.0 ? 0.0 : x; }
  static vec below_zero(vec x) { return x < 0.0 ? 1.0 : 0.0; }
};

}  // namespace

std::int64_t invert_rows_batched_generic(float* const* rows, int count, int n,
                                         const double* table, double* scratch,
                                         double* const* rings, peel_kind peel, bool smooth) {
  return invert_rows_peel<generic_ops, 4, 32>(peel, smooth, rows, count, n, table, scratch,
                                              rings);
}

void project_rows_batched_generic(float* const* rows, int count, int n, const double* table,
                                  double* scratch) {
  project_rows<generic_ops, 4, 32>(rows, count, n, table, scratch);
}

}  // namespace korvind
