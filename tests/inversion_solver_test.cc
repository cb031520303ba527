// The solver switch carries the geometry to both tables and the options to
// both solves: the fast and the reference solver give the same bytes and the
// same zero counts for every option in both geometries, and project alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "inversion/geometry.h"
#include "inversion/solver.h"

namespace korvind {
namespace {

// The two solvers' tables for one width and geometry. They stay in separate buffers because each
// kind reports its own size and fills its own table, so a table goes only to calls made with the
// kind that built it.
struct solver_tables {
  std::vector<double> fast, reference;
};

// Sizes each buffer before building, since build_solver_table receives just a raw pointer to write
// through. The three fast parts, 0 to 2, all write into the same buffer, and the table is complete
// only after the last of them.
solver_tables make_tables(int n, geometry g) {
  solver_tables t;
  t.fast.resize(solver_table_size(solver_kind::fast, n, g));
  t.reference.resize(solver_table_size(solver_kind::reference, n, g));
  // The fast table in three parts, as the engine builds it on its workers.
  for (int part = 0; part < 3; ++part)
    build_solver_table(solver_kind::fast, t.fast.data(), n, part, 3, g);
  build_solver_table(solver_kind::reference, t.reference.data(), n, 0, 1, g);
  return t;
}

// Draws samples from -3000 up to 65535, so about 4% are negative (3000 / 68535). The generator is
// taken by reference so that successive calls continue its sequence and give different rows.
std::vector<std::vector<float>> make_rows(int count, int n, std::mt19937& rng) {
  std::uniform_real_distribution<float> level(-3000.0f, 65535.0f);
  std::vector<std::vector<float>> rows(static_cast<std::size_t>(count),
                                       std::vector<float>(static_cast<std::size_t>(n)));
  for (auto& row : rows)
    for (float& v : row) v = level(rng);
  return rows;
}

// The pointers borrow the rows' storage, so the rows must outlive them and must not be resized
// meanwhile. Callers use the returned vector as a temporary, which lives until the end of the full
// call expression.
std::vector<float*> pointers(std::vector<std::vector<float>>& rows) {
  std::vector<float*> p;
  for (auto& row : rows) p.push_back(row.data());
  return p;
}

// Compares bytes rather than values, so 0.0 and -0.0 differ while NaNs with equal bits match. FAIL
// returns from this helper at the first mismatch, but the calling test carries on.
void expect_same_bits(const std::vector<std::vector<float>>& want,
                      const std::vector<std::vector<float>>& got) {
  for (std::size_t r = 0; r < want.size(); ++r)
    for (std::size_t k = 0; k < want[r].size(); ++k)
      if (std::memcmp(&want[r][k], &got[r][k], sizeof(float)) != 0) {
        char text[120];
        // %a prints the exact value in hexadecimal, so a difference in the last bit is visible.
        std::snprintf(text, sizeof text, "row %zu index %zu: reference %a, fast %a", r, k,
                      static_cast<double>(want[r][k]), static_cast<double>(got[r][k]));
        FAIL() << text;
      }
}

const peel_options all_options[] = {{peel_kind::clipped, true},
                                    {peel_kind::clipped, false},
                                    {peel_kind::linear, true},
                                    {peel_kind::linear, false}};

TEST(solver, both_solvers_agree_for_every_option_and_geometry) {
  std::mt19937 rng(4);
  for (const geometry g : {geometry::boundary, geometry::centre}) {
    for (const int n : {1, 9, 130}) {
      const solver_tables t = make_tables(n, g);
      // The scratch buffers are reused for every option without clearing, so a solve that read
      // leftovers from the previous one could show up here as a mismatch.
      std::vector<double> fast_scratch(solver_scratch_size(solver_kind::fast, n));
      std::vector<double> reference_scratch(solver_scratch_size(solver_kind::reference, n));
      for (const peel_options options : all_options) {
        SCOPED_TRACE(std::string(g == geometry::centre ? "centre" : "boundary") + " width " +
                     std::to_string(n) + (options.peel == peel_kind::linear ? " linear" : "") +
                     (options.smooth ? "" : " unsmoothed"));
        std::vector<std::vector<float>> fast = make_rows(45, n, rng);
        // Copied before either solve, because both overwrite their rows in place.
        std::vector<std::vector<float>> reference = fast;
        const std::int64_t fast_zeroed =
            solve_halves(solver_kind::fast, options, pointers(fast).data(), 45, n, t.fast.data(),
                         fast_scratch.data());
        const std::int64_t reference_zeroed =
            solve_halves(solver_kind::reference, options, pointers(reference).data(), 45, n,
                         t.reference.data(), reference_scratch.data());
        expect_same_bits(reference, fast);
        EXPECT_EQ(fast_zeroed, reference_zeroed);
        // Width 1 is left out because its single ring is negative only when its sample is: with 45
        // rows at about 4% each, there is roughly a 13% chance that none is.
        if (options.peel == peel_kind::clipped && n > 1) EXPECT_GT(reference_zeroed, 0);
        if (options.peel == peel_kind::linear) EXPECT_EQ(reference_zeroed, 0);
      }
      // Fresh rows for the projection, which also works in place and takes scratch of its own
      // size, but reads the same tables as the solves.
      std::vector<std::vector<float>> fast = make_rows(45, n, rng);
      std::vector<std::vector<float>> reference = fast;
      std::vector<double> fast_projection(solver_projection_scratch_size(solver_kind::fast, n));
      std::vector<double> reference_projection(
          solver_projection_scratch_size(solver_kind::reference, n));
      project_halves(solver_kind::fast, pointers(fast).data(), 45, n, t.fast.data(),
                     fast_projection.data());
      project_halves(solver_kind::reference, pointers(reference).data(), 45, n,
                     t.reference.data(), reference_projection.data());
      expect_same_bits(reference, fast);
    }
  }
}

TEST(solver, geometry_changes_the_values_not_the_sizes) {
  for (const solver_kind s : {solver_kind::fast, solver_kind::reference}) {
    for (const int n : {0, 1, 70}) {
      EXPECT_EQ(solver_table_size(s, n, geometry::centre), solver_table_size(s, n));
      // An empty table has no bytes that could differ, so width 0 checks the size alone.
      if (n == 0) continue;
      // Both vectors start zeroed, so an entry that neither build writes compares equal and cannot
      // produce the expected difference by itself.
      std::vector<double> boundary(solver_table_size(s, n)), centre(boundary.size());
      build_solver_table(s, boundary.data(), n);
      build_solver_table(s, centre.data(), n, 0, 1, geometry::centre);
      EXPECT_NE(std::memcmp(boundary.data(), centre.data(), boundary.size() * sizeof(double)), 0);
    }
  }
}

// A peel kind alone still means that peel, smoothed: what the engine passes.
TEST(solver, a_peel_kind_alone_is_the_smoothed_peel) {
  const int n = 20;
  const solver_tables t = make_tables(n, geometry::boundary);
  std::mt19937 rng(12);
  std::vector<double> scratch(solver_scratch_size(solver_kind::fast, n));
  for (const peel_kind peel : {peel_kind::clipped, peel_kind::linear}) {
    std::vector<std::vector<float>> a = make_rows(5, n, rng);
    std::vector<std::vector<float>> b = a;
    // The bare peel_kind stands where the next call spells out peel_options(peel, true). Both
    // calls run the fast solver on equal rows, so a different smoothing default would change the
    // bytes.
    solve_halves(solver_kind::fast, peel, pointers(a).data(), 5, n, t.fast.data(), scratch.data());
    solve_halves(solver_kind::fast, peel_options(peel, true), pointers(b).data(), 5, n,
                 t.fast.data(), scratch.data());
    expect_same_bits(a, b);
  }
}

}  // namespace
}  // namespace korvind
