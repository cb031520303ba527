#ifndef KORVIND_INVERSION_NOISE_TABLE_H
#define KORVIND_INVERSION_NOISE_TABLE_H

#include <cstddef>

namespace korvind {

// The linear peel is linear: its output for a half-row p of width n is
// out = B p, B = S A, where A = T^-1 is the unsmoothed peel (lower
// triangular: ring k depends on p[0 .. k]) and S the smoothing (the identity
// without it). With independent pixel noise of variances v, output k has the
// variance sum_j B[k][j]^2 v[j]. The noise table of a width holds those
// squared coefficients for j < noise_terms(k, n), built once per width and
// kept, like the ring table.
//
// A is the peel's own arithmetic: column j of A holds the doubles that the
// linear peel (invert_half_row_linear's ring values) computes for the row
// e_j, 1.0 in column j and 0.0 elsewhere. B is S A in double, each entry the
// smoothing's own expression: B[k][j] = A[k][j] at k = 0 and k = n - 1, else
// ((0.5 * A[k-1][j] + A[k][j]) + 0.5 * A[k+1][j]) * 0.5. The table holds
// B[k][j] * B[k][j].

// Terms that output k of a half of width n sums: min(k + 2, n). The table
// holds 0.0 for the one coefficient that is zero by construction, j = k + 1
// without smoothing (and k = 0, j = 1 with it), so the propagation is the
// same for both smoothing choices.
int noise_terms(int k, int n);

// Doubles of the noise table of width n (0 when n <= 0), about n * n / 2.
std::size_t noise_table_size(int n);

// Doubles of scratch one call of build_noise_table needs for width n (0 when
// n <= 0), about 32 * n. Any alignment works.
std::size_t noise_build_scratch_size(int n);

// Fills table[0 .. noise_table_size(n)) for width n in the packed layout
// that propagate_noise_rows reads (inversion/noise_table_layout.h). path is
// the n x n path table of the half (entry (i, j) at path[i * n + j]) in any
// geometry, with finite entries at i <= j <= n - 1; smoothed says whether
// the peel's output is smoothed. scratch holds noise_build_scratch_size(n)
// doubles of the calling thread. Never allocates and never reports.
//
// The columns j are cut into parts of about equal work (column j costs about
// (n - j)^2): this call fills part `part` of `parts` (0 <= part < parts),
// about n^3 / 6 / parts multiply-adds. The parts touch disjoint doubles, so
// they may be built at once on different threads, each with its own
// scratch; together they fill the whole table, exactly as one call with
// part 0 of 1 does. The contents do not depend on the instruction-set
// variant that solves them.
void build_noise_table(double* table, int n, const double* path, bool smoothed,
                       double* scratch, int part = 0, int parts = 1);

// B[k][j]^2 from a built table, for 0 <= k < n and 0 <= j < noise_terms(k, n).
double noise_coefficient(const double* table, int n, int k, int j);

// The signed coefficient B[n-1][n-1] of the innermost pixel in the innermost
// output (n > 0). Where the two halves of a row share their innermost pixel
// (the axis through a column's centre), their innermost outputs have the
// covariance left * right * v_axis, left and right this value of each half's
// table.
double noise_axis_coefficient(const double* table, int n);

}  // namespace korvind

#endif
