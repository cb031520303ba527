// The noise table against the linear peel itself: column j of A is what
// invert_half_row_linear leaves as ring values for the row e_j, and what the
// batched engine's rings mode leaves; the table must hold exactly the squares
// of S A, on every instruction-set variant, in one call or in parts on
// several threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "inversion/batched_variants.h"
#include "inversion/invert_half_row_linear.h"
#include "inversion/invert_rows_batched.h"
#include "inversion/noise_table.h"
#include "inversion/propagate_noise_rows.h"
#include "inversion/ring_table.h"
#include "tests/support/noise_fixture.h"

namespace korvind {
namespace {

// The peel of e_j, row by row: a[j][k] = A[k][j] (the ring values before
// smoothing) and out[j][k] its smoothed float output.
struct unit_peels {
  std::vector<std::vector<double>> a;
  std::vector<std::vector<float>> out;
};

unit_peels peel_unit_rows(const std::vector<double>& path, int n) {
  unit_peels u;
  std::vector<double> scratch(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) {
    std::vector<float> row(static_cast<std::size_t>(n), 0.0f);
    row[static_cast<std::size_t>(j)] = 1.0f;
    invert_half_row_linear(row.data(), n, path.data(), scratch.data());
    u.a.push_back(scratch);
    u.out.push_back(row);
  }
  return u;
}

// B[k][j] as the header defines it from A: the smoothing's expression.
double coefficient(const std::vector<double>& column, int k, int n, bool smoothed) {
  const auto a = [&](int i) { return column[static_cast<std::size_t>(i)]; };
  if (!smoothed || k == 0 || k == n - 1) return a(k);
  return ((0.5 * a(k - 1) + a(k)) + 0.5 * a(k + 1)) * 0.5;
}

// Compares every coefficient the propagation reads with the squares of the
// peels' S A; reports the first mismatch with both values.
void expect_table_holds(const std::vector<double>& table, const unit_peels& u, int n,
                        bool smoothed) {
  for (int k = 0; k < n; ++k) {
    for (int j = 0; j < noise_terms(k, n); ++j) {
      const double b = coefficient(u.a[static_cast<std::size_t>(j)], k, n, smoothed);
      const double want = b * b, got = noise_coefficient(table.data(), n, k, j);
      if (std::memcmp(&want, &got, sizeof want) != 0) {
        char text[200];
        std::snprintf(text, sizeof text, "width %d, k %d, j %d: want %a, table %a", n, k, j,
                      want, got);
        FAIL() << text << " (" << noise_isa_name() << ")";
      }
    }
  }
  if (n > 0) {
    const double axis = u.a[static_cast<std::size_t>(n - 1)][static_cast<std::size_t>(n - 1)];
    const double got = noise_axis_coefficient(table.data(), n);
    EXPECT_EQ(std::memcmp(&axis, &got, sizeof axis), 0) << "width " << n;
  }
}

class noise_table_isa : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    saved_ = noise_isa_name();
    if (!force_noise_isa(GetParam())) GTEST_SKIP() << GetParam() << " not supported here";
  }
  void TearDown() override { force_noise_isa(saved_.c_str()); }

 private:
  std::string saved_;
};

// Widths around the block (4), the chunk (16), the super-block (64) and
// every group of columns a variant solves at once (4, 8, 32).
const int table_widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 32, 33,
                            63, 64, 65, 66, 67, 68, 69, 100, 129, 130, 200, 257};

TEST_P(noise_table_isa, holds_the_squares_of_the_smoothed_peel_of_each_unit_row) {
  for (const axis_geometry g : {axis_geometry::edge, axis_geometry::centre}) {
    SCOPED_TRACE(geometry_name(g));
    for (int n : table_widths) {
      const std::vector<double> path = make_path_table(g, n);
      const unit_peels u = peel_unit_rows(path, n);
      // The definition's smoothing is the peel's: both round to the same floats.
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k)
          ASSERT_EQ(static_cast<float>(coefficient(u.a[static_cast<std::size_t>(j)], k, n, true)),
                    u.out[static_cast<std::size_t>(j)][static_cast<std::size_t>(k)])
              << "width " << n << " k " << k << " j " << j;
      for (bool smoothed : {false, true}) {
        SCOPED_TRACE(smoothed ? "smoothed" : "unsmoothed");
        expect_table_holds(make_noise_table(path, n, smoothed), u, n, smoothed);
        if (HasFailure()) return;
      }
    }
  }
}

// The batched engine's rings mode solves e_j with the same doubles as the
// plain peel, so either could build the table; the table matches both.
TEST_P(noise_table_isa, batched_engine_rings_give_the_same_columns) {
  const std::string solve_isa = batched_isa_name();
  if (!force_batched_isa(GetParam())) GTEST_SKIP() << GetParam() << " not supported here";
  for (int n : {1, 7, 64, 65, 257, 600}) {
    const std::vector<double> path = make_path_table(axis_geometry::edge, n);
    std::vector<double> rings(ring_table_size(n));
    build_ring_table(rings.data(), n);
    std::vector<std::vector<float>> rows;
    unit_peels batched;
    std::vector<float*> row_pointers;
    std::vector<double*> ring_pointers;
    for (int j = 0; j < n; ++j) {
      rows.emplace_back(static_cast<std::size_t>(n), 0.0f);
      rows.back()[static_cast<std::size_t>(j)] = 1.0f;
      batched.a.emplace_back(static_cast<std::size_t>(n));
    }
    for (int j = 0; j < n; ++j) {
      row_pointers.push_back(rows[static_cast<std::size_t>(j)].data());
      ring_pointers.push_back(batched.a[static_cast<std::size_t>(j)].data());
    }
    std::vector<double> scratch(batch_scratch_size(n));
    solve_rings_batched(row_pointers.data(), n, n, rings.data(), scratch.data(),
                        ring_pointers.data(), peel_kind::linear);
    const unit_peels plain = peel_unit_rows(path, n);
    for (int j = 0; j < n; ++j)
      ASSERT_EQ(std::memcmp(plain.a[static_cast<std::size_t>(j)].data(),
                            batched.a[static_cast<std::size_t>(j)].data(),
                            sizeof(double) * static_cast<std::size_t>(n)),
                0)
          << "width " << n << " column " << j;
    for (bool smoothed : {false, true})
      expect_table_holds(make_noise_table(path, n, smoothed), batched, n, smoothed);
  }
  force_batched_isa(solve_isa.c_str());
}

INSTANTIATE_TEST_SUITE_P(each_isa, noise_table_isa,
                         ::testing::Values("generic", "avx2", "avx512"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// Every variant fills every double of the table with the same bytes,
// padding included.
TEST(noise_table, variants_give_the_same_bytes) {
  const std::string saved = noise_isa_name();
  for (int n : {5, 64, 97, 300}) {
    const std::vector<double> path = make_path_table(axis_geometry::centre, n);
    ASSERT_TRUE(force_noise_isa("generic"));
    const std::vector<double> want = make_noise_table(path, n, true);
    for (const char* isa : {"avx2", "avx512"}) {
      if (!force_noise_isa(isa)) continue;
      const std::vector<double> got = make_noise_table(path, n, true);
      EXPECT_EQ(std::memcmp(want.data(), got.data(), sizeof(double) * want.size()), 0)
          << isa << ", width " << n;
    }
  }
  force_noise_isa(saved.c_str());
}

TEST(noise_table, is_triangular_and_written_whole_and_only_in_bounds) {
  for (int n : {1, 2, 5, 64, 65, 1023}) {
    const std::size_t size = noise_table_size(n);
    const double nn = static_cast<double>(n) * n;
    EXPECT_GE(static_cast<double>(size), 0.5 * nn) << "width " << n;
    EXPECT_LE(static_cast<double>(size), 0.5 * nn + 8.0 * n + 32.0) << "width " << n;
    const double canary = -1.0;
    std::vector<double> table(size + 2, canary);
    // Slots the build leaves unwritten would stay NaN.
    std::fill(table.begin() + 1, table.end() - 1, std::numeric_limits<double>::quiet_NaN());
    const std::vector<double> path = make_path_table(axis_geometry::edge, n);
    std::vector<double> scratch(noise_build_scratch_size(n) + 2, canary);
    build_noise_table(table.data() + 1, n, path.data(), true, scratch.data() + 1);
    EXPECT_EQ(table.front(), canary);
    EXPECT_EQ(table.back(), canary);
    EXPECT_EQ(scratch.front(), canary);
    EXPECT_EQ(scratch.back(), canary);
    for (std::size_t i = 1; i + 1 < table.size(); ++i)
      ASSERT_TRUE(std::isfinite(table[i])) << "width " << n << " slot " << i - 1;
  }
  EXPECT_EQ(noise_table_size(0), 0u);
  EXPECT_EQ(noise_build_scratch_size(0), 0u);
  EXPECT_EQ(noise_scratch_size(0), 0u);
}

// The innermost output is never smoothed and sees only the innermost pixel
// through the diagonal: its coefficient is 1 / entry(n-1, n-1), positive.
TEST(noise_table, axis_coefficient_is_the_inverse_diagonal) {
  for (const axis_geometry g : {axis_geometry::edge, axis_geometry::centre}) {
    for (int n : {1, 2, 3, 50, 301}) {
      const std::vector<double> path = make_path_table(g, n);
      const std::size_t last = static_cast<std::size_t>(n - 1) * static_cast<std::size_t>(n + 1);
      for (bool smoothed : {false, true}) {
        const std::vector<double> table = make_noise_table(path, n, smoothed);
        const double b = noise_axis_coefficient(table.data(), n);
        EXPECT_EQ(b, 1.0 / path[last]) << geometry_name(g) << " width " << n;
        EXPECT_EQ(noise_coefficient(table.data(), n, n - 1, n - 1), b * b);
      }
    }
  }
  // Centre geometry, n = 1: the pixel's one path is the ring's full half
  // chord through its centre, 0.5.
  const std::vector<double> path = make_path_table(axis_geometry::centre, 1);
  EXPECT_EQ(noise_axis_coefficient(make_noise_table(path, 1, true).data(), 1), 2.0);
}

// Parts built in any order, or at once on more threads than cores, each
// with its own scratch, fill what one call fills.
TEST(noise_table, parts_together_fill_what_one_call_fills) {
  for (int n : {1, 3, 63, 64, 65, 200, 700}) {
    const std::vector<double> path = make_path_table(axis_geometry::centre, n);
    const std::vector<double> whole = make_noise_table(path, n, true);
    const std::size_t size = whole.size();
    for (int parts : {2, 3, 7, 16, 40}) {
      std::vector<double> pieced(size, std::numeric_limits<double>::quiet_NaN());
      std::vector<std::vector<double>> scratch(
          static_cast<std::size_t>(parts), std::vector<double>(noise_build_scratch_size(n)));
      std::vector<std::thread> threads;
      for (int part = parts - 1; part >= 0; --part)
        threads.emplace_back([&, part] {
          build_noise_table(pieced.data(), n, path.data(), true,
                            scratch[static_cast<std::size_t>(part)].data(), part, parts);
        });
      for (auto& t : threads) t.join();
      EXPECT_EQ(std::memcmp(whole.data(), pieced.data(), size * sizeof(double)), 0)
          << "width " << n << ", " << parts << " parts";
    }
  }
}

}  // namespace
}  // namespace korvind
