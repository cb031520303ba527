// The batched engine against the reference solves, bit for bit, on every
// instruction-set variant this machine runs, for both peels: the clipped one
// against invert_half_row, the linear one against invert_half_row_linear;
// for every peel option and both geometries against peel_half_row, zero
// counts included; and the batched projection against project_half_row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "inversion/batched_variants.h"
#include "inversion/geometry.h"
#include "inversion/invert_half_row.h"
#include "inversion/invert_half_row_linear.h"
#include "inversion/invert_rows_batched.h"
#include "inversion/path_table.h"
#include "inversion/peel_half_row.h"
#include "inversion/project_half_row.h"
#include "inversion/project_rows_batched.h"
#include "inversion/ring_table.h"

namespace korvind {
namespace {

// Kinds of half-row; several make rings go negative mid-peel so that the clip,
// or in the linear peel the negative ring itself, feeds later columns.
// wide (samples up to 2^32) and signed (ring values for the projection, of
// either sign) serve the sweeps below.
enum class row_kind {
  uniform,
  fractional,
  spiky,
  disk,
  alternating,
  zeros,
  special,
  wide,
  signed_values
};

const row_kind all_kinds[] = {row_kind::uniform, row_kind::fractional, row_kind::spiky,
                              row_kind::disk,    row_kind::alternating, row_kind::zeros,
                              row_kind::special};

std::vector<float> make_row(row_kind kind, int n, std::mt19937& rng) {
  std::vector<float> row(static_cast<std::size_t>(n), 0.0f);
  std::uniform_int_distribution<int> level(0, 65535);
  std::uniform_real_distribution<float> real(0.0f, 65535.0f);
  std::uniform_int_distribution<int> percent(0, 99);
  for (int k = 0; k < n; ++k) {
    float& v = row[static_cast<std::size_t>(k)];
    switch (kind) {
      case row_kind::uniform:
        v = static_cast<float>(level(rng));
        break;
      case row_kind::fractional:
        v = real(rng);
        break;
      case row_kind::spiky:
        v = percent(rng) < 6 ? static_cast<float>(level(rng)) : 0.0f;
        break;
      case row_kind::disk: {
        // A solid disk filling the inner 60%, plus noise.
        const double x = n - k - 0.5, r = 0.6 * n;
        const double chord = x < r ? 2.0 * std::sqrt(r * r - x * x) : 0.0;
        v = static_cast<float>(chord * 100.0 + level(rng) % 50);
        break;
      }
      case row_kind::alternating:
        v = k % 2 == 0 ? 65535.0f : 0.0f;
        break;
      case row_kind::zeros:
        break;
      case row_kind::wide:
        v = static_cast<float>(std::uniform_int_distribution<std::uint32_t>()(rng));
        break;
      case row_kind::signed_values:
        v = real(rng) - 32768.0f;
        break;
      case row_kind::special: {
        const int pick = percent(rng);
        if (pick < 20)
          v = -0.0f;
        else if (pick < 30)
          v = std::numeric_limits<float>::denorm_min();
        else if (pick < 35)
          v = 1e30f;  // huge, but no ring value it yields overflows a float
        else
          v = static_cast<float>(level(rng));
        break;
      }
    }
  }
  // One NaN late in some special rows: it must flow through sums and the clip
  // exactly as in the reference.
  if (kind == row_kind::special && n > 3 && percent(rng) < 50)
    row[static_cast<std::size_t>(n - 2)] = std::numeric_limits<float>::quiet_NaN();
  return row;
}

struct half_tables {
  std::vector<double> path;
  std::vector<double> rings;
};

half_tables make_tables(int n, geometry g = geometry::boundary) {
  half_tables t;
  t.path.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  build_path_table(t.path.data(), n, g);
  t.rings.resize(ring_table_size(n));
  build_ring_table(t.rings.data(), n, 0, 1, g);
  return t;
}

const geometry both_geometries[] = {geometry::boundary, geometry::centre};

const char* geometry_name(geometry g) { return g == geometry::centre ? "centre" : "boundary"; }

std::vector<std::vector<float>> make_rows(int count, int n, std::mt19937& rng) {
  std::vector<std::vector<float>> rows;
  for (int r = 0; r < count; ++r)
    rows.push_back(make_row(all_kinds[static_cast<std::size_t>(r) % 7], n, rng));
  return rows;
}

std::vector<float*> pointers(std::vector<std::vector<float>>& rows) {
  std::vector<float*> p;
  for (auto& row : rows) p.push_back(row.data());
  return p;
}

const peel_kind both_peels[] = {peel_kind::clipped, peel_kind::linear};

const char* peel_name(peel_kind peel) { return peel == peel_kind::linear ? "linear" : "clipped"; }

// Inverts rows with the engine in calls of the given sizes (cycled).
void invert_in_calls(std::vector<std::vector<float>>& rows, int n, const double* rings,
                     const std::vector<int>& call_sizes, peel_kind peel = peel_kind::clipped) {
  std::vector<double> scratch(batch_scratch_size(n));
  std::vector<float*> p = pointers(rows);
  const int count = static_cast<int>(rows.size());
  std::size_t call = 0;
  for (int r = 0; r < count;) {
    const int here = std::min(call_sizes[call++ % call_sizes.size()], count - r);
    invert_rows_batched(p.data() + r, here, n, rings, scratch.data(), peel);
    r += here;
  }
}

// Reports the first differing float of the first differing row.
void expect_same_bits(const std::vector<std::vector<float>>& want,
                      const std::vector<std::vector<float>>& got, int n) {
  ASSERT_EQ(want.size(), got.size());
  if (n == 0) return;  // empty rows have no data pointer to compare
  for (std::size_t r = 0; r < want.size(); ++r) {
    if (std::memcmp(want[r].data(), got[r].data(), sizeof(float) * static_cast<std::size_t>(n)) ==
        0)
      continue;
    for (int k = 0; k < n; ++k) {
      const float a = want[r][static_cast<std::size_t>(k)];
      const float b = got[r][static_cast<std::size_t>(k)];
      if (std::memcmp(&a, &b, sizeof a) != 0) {
        char text[200];
        std::snprintf(text, sizeof text, "width %d row %zu index %d: reference %a, engine %a", n, r,
                      k, static_cast<double>(a), static_cast<double>(b));
        ADD_FAILURE() << text << " (" << batched_isa_name() << ")";
        return;
      }
    }
  }
}

std::vector<std::vector<float>> reference(std::vector<std::vector<float>> rows, int n,
                                          const double* path,
                                          peel_kind peel = peel_kind::clipped) {
  std::vector<double> scratch(static_cast<std::size_t>(n));
  for (auto& row : rows) {
    if (peel == peel_kind::linear)
      invert_half_row_linear(row.data(), n, path, scratch.data());
    else
      invert_half_row(row.data(), n, path, scratch.data());
  }
  return rows;
}

// Runs each test once per variant name; variants the machine lacks are skipped.
class batched_engine : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    saved_ = batched_isa_name();
    if (!force_batched_isa(GetParam())) GTEST_SKIP() << GetParam() << " not supported here";
  }
  void TearDown() override { force_batched_isa(saved_.c_str()); }

 private:
  std::string saved_;
};

struct width_case {
  int n;
  std::vector<int> counts;
};

// Counts cover full batches of 32 and leftovers of one vector (up to 8 rows),
// two vectors (up to 16) and more.
const width_case width_cases[] = {
    {0, {0, 1, 5}},
    {1, {1, 31, 33}},
    {2, {1, 32, 65}},
    {3, {2, 13, 33}},
    {7, {1, 31, 32, 33}},
    {8, {1, 32, 45}},
    {9, {7, 20, 64}},
    {15, {1, 33}},
    {16, {31, 65}},
    {17, {32, 98}},
    {31, {1, 16, 33}},
    {32, {32, 63}},
    {33, {1, 65}},
    {63, {31, 33}},
    {64, {32, 98}},
    {65, {1, 64, 66}},
    {127, {33, 9}},
    {128, {32, 14}},
    {129, {65}},
    {191, {4}},
    {192, {40}},
    {257, {1, 33}},
    {600, {31, 98}},
    {1500, {33}},
};

TEST_P(batched_engine, matches_reference_bit_for_bit) {
  std::mt19937 rng(20240611);
  for (const peel_kind peel : both_peels) {
    SCOPED_TRACE(peel_name(peel));
    for (const width_case& wc : width_cases) {
      const half_tables t = make_tables(wc.n);
      for (int count : wc.counts) {
        std::vector<std::vector<float>> rows = make_rows(count, wc.n, rng);
        const auto want = reference(rows, wc.n, t.path.data(), peel);
        invert_in_calls(rows, wc.n, t.rings.data(), {count == 0 ? 1 : count}, peel);
        expect_same_bits(want, rows, wc.n);
        if (HasFailure()) return;
      }
    }
  }
}

// The ring values before smoothing, rebuilt from the reference's own ring
// sum. Rounding differences seldom survive the final cast to float, so this
// is where a sum taken in the wrong order shows.
std::vector<double> reference_rings(const std::vector<float>& row, int n, const double* path,
                                    peel_kind peel, std::int64_t* zeroed) {
  std::vector<double> d(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    const double diag = path[static_cast<std::size_t>(k) * static_cast<std::size_t>(n) +
                             static_cast<std::size_t>(k)];
    double value =
        (static_cast<double>(row[static_cast<std::size_t>(k)]) -
         ring_projection_sum(k, d.data(), n, path)) / diag;
    if (peel == peel_kind::clipped && value < 0.0) {
      value = 0.0;
      ++*zeroed;
    }
    d[static_cast<std::size_t>(k)] = value;
  }
  return d;
}

TEST_P(batched_engine, ring_values_match_reference_bit_for_bit) {
  std::mt19937 rng(99);
  for (const geometry geo : both_geometries) {
    SCOPED_TRACE(geometry_name(geo));
    for (const peel_kind peel : both_peels) {
      for (const width_case& wc : width_cases) {
        const half_tables t = make_tables(wc.n, geo);
        const int count = wc.counts.back();
        std::vector<std::vector<float>> rows = make_rows(count, wc.n, rng);
        const std::vector<std::vector<float>> input = rows;
        std::vector<std::vector<double>> got(static_cast<std::size_t>(count),
                                             std::vector<double>(static_cast<std::size_t>(wc.n)));
        std::vector<double*> out;
        for (auto& g : got) out.push_back(g.data());
        std::vector<double> scratch(batch_scratch_size(wc.n));
        const std::int64_t zeroed = solve_rings_batched(pointers(rows).data(), count, wc.n,
                                                        t.rings.data(), scratch.data(), out.data(),
                                                        peel);
        std::int64_t want_zeroed = 0;
        for (int r = 0; r < count; ++r) {
          const auto want = reference_rings(input[static_cast<std::size_t>(r)], wc.n,
                                            t.path.data(), peel, &want_zeroed);
          const auto& have = got[static_cast<std::size_t>(r)];
          for (int k = 0; k < wc.n; ++k) {
            const double a = want[static_cast<std::size_t>(k)];
            const double b = have[static_cast<std::size_t>(k)];
            if (std::memcmp(&a, &b, sizeof a) != 0) {
              char text[200];
              std::snprintf(text, sizeof text,
                            "%s peel, width %d row %d ring %d: reference %a, engine %a",
                            peel_name(peel), wc.n, r, k, a, b);
              FAIL() << text << " (" << batched_isa_name() << ")";
            }
          }
        }
        EXPECT_EQ(zeroed, want_zeroed) << "width " << wc.n;
        // Asking for ring values leaves the rows alone.
        expect_same_bits(input, rows, wc.n);
      }
    }
  }
}

// Each row must come out the same whichever batch it lands in and however
// many rows share its call.
TEST_P(batched_engine, call_sizes_do_not_change_bytes) {
  const std::vector<std::vector<int>> splits = {{1}, {3, 29, 1}, {32}, {33, 7}, {200}};
  std::mt19937 rng(77);
  for (const peel_kind peel : both_peels) {
    SCOPED_TRACE(peel_name(peel));
    for (int n : {5, 70, 301}) {
      const half_tables t = make_tables(n);
      const std::vector<std::vector<float>> input = make_rows(131, n, rng);
      std::vector<std::vector<float>> first = input;
      invert_in_calls(first, n, t.rings.data(), splits[0], peel);
      for (std::size_t s = 1; s < splits.size(); ++s) {
        std::vector<std::vector<float>> other = input;
        invert_in_calls(other, n, t.rings.data(), splits[s], peel);
        expect_same_bits(first, other, n);
      }
    }
  }
}

// Rows, table and scratch need no alignment, and the engine stays inside the
// scratch it was given and inside each row. The rows sit in one image at an
// odd float offset, as a right half does when the axis is odd.
TEST_P(batched_engine, works_unaligned_and_stays_in_bounds) {
  const double canary = -1234.5;
  const float row_canary = -77.0f;
  std::mt19937 rng(5);
  for (int n : {1, 13, 200}) {
    const half_tables t = make_tables(n);
    std::vector<double> rings(t.rings.size() + 1);
    std::copy(t.rings.begin(), t.rings.end(), rings.begin() + 1);
    std::vector<double> scratch(batch_scratch_size(n) + 2, canary);
    const int count = 40;
    const std::vector<std::vector<float>> input = make_rows(count, n, rng);
    const auto want = reference(input, n, t.path.data());
    // Each image row: one canary, the half-row, one canary.
    const std::size_t stride = static_cast<std::size_t>(n) + 2;
    std::vector<float> image(stride * count, row_canary);
    std::vector<float*> p;
    for (int r = 0; r < count; ++r) {
      float* row = image.data() + stride * static_cast<std::size_t>(r) + 1;
      std::copy(input[static_cast<std::size_t>(r)].begin(), input[static_cast<std::size_t>(r)].end(),
                row);
      p.push_back(row);
    }
    invert_rows_batched(p.data(), count, n, rings.data() + 1, scratch.data() + 1);
    std::vector<std::vector<float>> got;
    for (float* row : p) got.emplace_back(row, row + n);
    expect_same_bits(want, got, n);
    for (int r = 0; r < count; ++r) {
      EXPECT_EQ(p[static_cast<std::size_t>(r)][-1], row_canary) << "row " << r;
      EXPECT_EQ(p[static_cast<std::size_t>(r)][n], row_canary) << "row " << r;
    }
    EXPECT_EQ(scratch.front(), canary);
    EXPECT_EQ(scratch.back(), canary);
  }
}

// One thread runs the clipped peel while the other runs the linear one.
TEST_P(batched_engine, threads_with_own_scratch_agree_with_reference) {
  const int n = 333;
  const half_tables t = make_tables(n);
  std::mt19937 rng(11);
  std::vector<std::vector<float>> a = make_rows(70, n, rng);
  std::vector<std::vector<float>> b = make_rows(45, n, rng);
  const auto want_a = reference(a, n, t.path.data(), peel_kind::linear);
  const auto want_b = reference(b, n, t.path.data());
  std::thread ta([&] { invert_in_calls(a, n, t.rings.data(), {70}, peel_kind::linear); });
  std::thread tb([&] { invert_in_calls(b, n, t.rings.data(), {45}); });
  ta.join();
  tb.join();
  expect_same_bits(want_a, a, n);
  expect_same_bits(want_b, b, n);
}

// A ring that goes negative is clipped to +0.0 before the next column reads
// it; -0.0 and NaN are not below zero and pass through.
TEST_P(batched_engine, clip_keeps_negative_zero_and_nan) {
  const int n = 6;
  const half_tables t = make_tables(n);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<std::vector<float>> rows = {
      {-0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f},
      {1000.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
      {0.0f, 0.0f, nan, 0.0f, 0.0f, 0.0f},
      {-5.0f, 3.0f, -0.0f, 7.0f, -1.0f, 2.0f},
  };
  const auto want = reference(rows, n, t.path.data());
  invert_in_calls(rows, n, t.rings.data(), {4});
  expect_same_bits(want, rows, n);
  EXPECT_TRUE(std::signbit(rows[0][0]));
  EXPECT_TRUE(std::isnan(rows[2][2]));
}

// The linear peel keeps negative rings: a spike at the edge leaves every ring
// inside it negative but one, the engine as the reference. -0.0 and NaN pass
// through as in the clipped peel.
TEST_P(batched_engine, linear_peel_keeps_negative_rings) {
  const int n = 6;
  const half_tables t = make_tables(n);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<std::vector<float>> rows = {
      {1000.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
      {-0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f},
      {0.0f, 0.0f, nan, 0.0f, 0.0f, 0.0f},
      {-5.0f, 3.0f, -0.0f, 7.0f, -1.0f, 2.0f},
  };
  const auto want = reference(rows, n, t.path.data(), peel_kind::linear);
  invert_in_calls(rows, n, t.rings.data(), {4}, peel_kind::linear);
  expect_same_bits(want, rows, n);
  EXPECT_GT(rows[0][0], 0.0f);
  for (int k = 1; k < n; ++k) EXPECT_LT(rows[0][static_cast<std::size_t>(k)], 0.0f) << k;
  EXPECT_TRUE(std::signbit(rows[1][0]));
  EXPECT_TRUE(std::isnan(rows[2][2]));
}

// The widths and row counts of the sweeps: widths around the ring block (4)
// and the super-block (64); counts around every batch shape a variant uses
// (one vector of 1, 4 or 8 lanes, two vectors, one tile, 32 lanes) and
// several full batches with a tail.
const int sweep_widths[] = {0, 1, 2, 3, 7, 8, 9, 63, 64, 65, 257, 390};
const int sweep_counts[] = {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 99};

// Sample kinds of the peel sweep: today's, and samples up to 2^32.
const row_kind sweep_kinds[] = {row_kind::uniform, row_kind::spiky, row_kind::disk,
                                row_kind::special, row_kind::wide, row_kind::alternating};

std::vector<std::vector<float>> make_sweep_rows(int count, int n, std::mt19937& rng,
                                                const row_kind* kinds, std::size_t kind_count) {
  std::vector<std::vector<float>> rows;
  for (int r = 0; r < count; ++r)
    rows.push_back(make_row(kinds[static_cast<std::size_t>(r) % kind_count], n, rng));
  return rows;
}

const peel_options all_options[] = {{peel_kind::clipped, true},
                                    {peel_kind::clipped, false},
                                    {peel_kind::linear, true},
                                    {peel_kind::linear, false}};

std::string options_name(peel_options o) {
  return std::string(peel_name(o.peel)) + (o.smooth ? " smoothed" : " unsmoothed");
}

// Every peel option in both geometries against peel_half_row: the same
// bytes, and the same count of zeroed rings from one call as the reference
// gives summed over its rows.
TEST_P(batched_engine, every_option_and_geometry_matches_reference) {
  std::mt19937 rng(2718);
  for (const geometry geo : both_geometries) {
    for (const int n : sweep_widths) {
      const half_tables t = make_tables(n, geo);
      std::vector<double> scratch(batch_scratch_size(n));
      std::vector<double> reference_scratch(static_cast<std::size_t>(n));
      for (const peel_options options : all_options) {
        SCOPED_TRACE(std::string(geometry_name(geo)) + ", " + options_name(options) + ", width " +
                     std::to_string(n));
        for (const int count : sweep_counts) {
          SCOPED_TRACE("rows " + std::to_string(count));
          std::vector<std::vector<float>> rows =
              make_sweep_rows(count, n, rng, sweep_kinds, std::size(sweep_kinds));
          std::vector<std::vector<float>> want = rows;
          std::int64_t want_zeroed = 0;
          for (auto& row : want)
            want_zeroed +=
                peel_half_row(row.data(), n, t.path.data(), reference_scratch.data(), options);
          const std::int64_t zeroed = invert_rows_batched(pointers(rows).data(), count, n,
                                                          t.rings.data(), scratch.data(), options);
          expect_same_bits(want, rows, n);
          EXPECT_EQ(zeroed, want_zeroed);
          if (HasFailure()) return;
        }
      }
    }
  }
}

// The forward projection against project_half_row, both geometries, on ring
// values of either sign, huge, tiny, -0.0 and NaN.
TEST_P(batched_engine, projection_matches_reference_bit_for_bit) {
  const row_kind kinds[] = {row_kind::signed_values, row_kind::special, row_kind::wide,
                            row_kind::spiky, row_kind::fractional};
  std::mt19937 rng(1414);
  for (const geometry geo : both_geometries) {
    for (const int n : sweep_widths) {
      SCOPED_TRACE(std::string(geometry_name(geo)) + ", width " + std::to_string(n));
      const half_tables t = make_tables(n, geo);
      std::vector<double> scratch(projection_scratch_size(n));
      std::vector<double> reference_scratch(static_cast<std::size_t>(n));
      for (const int count : sweep_counts) {
        SCOPED_TRACE("rows " + std::to_string(count));
        std::vector<std::vector<float>> rows =
            make_sweep_rows(count, n, rng, kinds, std::size(kinds));
        std::vector<std::vector<float>> want = rows;
        for (auto& row : want)
          project_half_row(row.data(), n, t.path.data(), reference_scratch.data());
        project_rows_batched(pointers(rows).data(), count, n, t.rings.data(), scratch.data());
        expect_same_bits(want, rows, n);
        if (HasFailure()) return;
      }
    }
  }
}

// The projection, like the peel, needs no alignment and stays inside its
// scratch and each row.
TEST_P(batched_engine, projection_works_unaligned_and_stays_in_bounds) {
  const double canary = -1234.5;
  const float row_canary = -77.0f;
  std::mt19937 rng(6);
  for (int n : {1, 13, 200}) {
    const half_tables t = make_tables(n, geometry::centre);
    std::vector<double> rings(t.rings.size() + 1);
    std::copy(t.rings.begin(), t.rings.end(), rings.begin() + 1);
    std::vector<double> scratch(projection_scratch_size(n) + 2, canary);
    const int count = 40;
    std::vector<std::vector<float>> want = make_rows(count, n, rng);
    const std::size_t stride = static_cast<std::size_t>(n) + 2;
    std::vector<float> image(stride * count, row_canary);
    std::vector<float*> p;
    for (int r = 0; r < count; ++r) {
      float* row = image.data() + stride * static_cast<std::size_t>(r) + 1;
      std::copy(want[static_cast<std::size_t>(r)].begin(), want[static_cast<std::size_t>(r)].end(),
                row);
      p.push_back(row);
    }
    std::vector<double> reference_scratch(static_cast<std::size_t>(n));
    for (auto& row : want) project_half_row(row.data(), n, t.path.data(), reference_scratch.data());
    project_rows_batched(p.data(), count, n, rings.data() + 1, scratch.data() + 1);
    std::vector<std::vector<float>> got;
    for (float* row : p) got.emplace_back(row, row + n);
    expect_same_bits(want, got, n);
    for (int r = 0; r < count; ++r) {
      EXPECT_EQ(p[static_cast<std::size_t>(r)][-1], row_canary) << "row " << r;
      EXPECT_EQ(p[static_cast<std::size_t>(r)][n], row_canary) << "row " << r;
    }
    EXPECT_EQ(scratch.front(), canary);
    EXPECT_EQ(scratch.back(), canary);
  }
}

// Threads above the core count, each with its own scratch, some peeling
// with one option or another and some projecting, all at once.
TEST_P(batched_engine, many_threads_mix_peels_and_projections) {
  const int n = 150;
  for (const geometry geo : both_geometries) {
    const half_tables t = make_tables(n, geo);
    for (const int threads : {7, 16}) {
      SCOPED_TRACE(std::string(geometry_name(geo)) + ", threads " + std::to_string(threads));
      std::vector<std::vector<std::vector<float>>> rows, want;
      std::vector<std::int64_t> zeroed(static_cast<std::size_t>(threads), -1);
      std::vector<std::int64_t> want_zeroed(static_cast<std::size_t>(threads), 0);
      std::mt19937 rng(static_cast<unsigned>(threads));
      std::vector<double> reference_scratch(static_cast<std::size_t>(n));
      for (int i = 0; i < threads; ++i) {
        rows.push_back(make_rows(37, n, rng));
        want.push_back(rows.back());
        for (auto& row : want.back()) {
          if (i % 5 == 4)
            project_half_row(row.data(), n, t.path.data(), reference_scratch.data());
          else
            want_zeroed[static_cast<std::size_t>(i)] += peel_half_row(
                row.data(), n, t.path.data(), reference_scratch.data(), all_options[i % 5]);
        }
      }
      std::vector<std::thread> pool;
      for (int i = 0; i < threads; ++i) {
        pool.emplace_back([&, i] {
          auto& mine = rows[static_cast<std::size_t>(i)];
          std::vector<float*> p = pointers(mine);
          const int count = static_cast<int>(mine.size());
          if (i % 5 == 4) {
            std::vector<double> scratch(projection_scratch_size(n));
            project_rows_batched(p.data(), count, n, t.rings.data(), scratch.data());
            zeroed[static_cast<std::size_t>(i)] = 0;
          } else {
            std::vector<double> scratch(batch_scratch_size(n));
            zeroed[static_cast<std::size_t>(i)] = invert_rows_batched(
                p.data(), count, n, t.rings.data(), scratch.data(), all_options[i % 5]);
          }
        });
      }
      for (auto& th : pool) th.join();
      for (int i = 0; i < threads; ++i) {
        expect_same_bits(want[static_cast<std::size_t>(i)], rows[static_cast<std::size_t>(i)], n);
        EXPECT_EQ(zeroed[static_cast<std::size_t>(i)], want_zeroed[static_cast<std::size_t>(i)])
            << "thread " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(each_isa, batched_engine,
                         ::testing::Values("generic", "avx2", "avx512"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

TEST(batched_ring_table, is_triangular_and_written_only_in_bounds) {
  for (int n : {1, 2, 5, 64, 1023, 1024}) {
    const std::size_t size = ring_table_size(n);
    const double nn = static_cast<double>(n) * n;
    EXPECT_LE(static_cast<double>(size), 0.5 * nn + 8.0 * n + 16.0) << "width " << n;
    EXPECT_GE(static_cast<double>(size), 0.5 * nn) << "width " << n;
    const double canary = -1.0;
    std::vector<double> table(size + 2, canary);
    build_ring_table(table.data() + 1, n);
    EXPECT_EQ(table.front(), canary);
    EXPECT_EQ(table.back(), canary);
    for (std::size_t i = 1; i <= size; ++i) {
      ASSERT_TRUE(std::isfinite(table[i]) && table[i] >= 0.0) << "width " << n << " slot " << i;
    }
  }
  EXPECT_EQ(ring_table_size(0), 0u);
  EXPECT_EQ(batch_scratch_size(0), 0u);
}

TEST(batched_ring_table, parts_together_fill_what_one_call_fills) {
  // Widths around the super-block size, so parts fall on its edges and some
  // parts get no super-block at all.
  for (int n : {1, 63, 64, 65, 200, 1024}) {
    const std::size_t size = ring_table_size(n);
    std::vector<double> whole(size);
    build_ring_table(whole.data(), n);
    for (int parts : {2, 3, 7, 40}) {
      std::vector<double> pieced(size, -1.0);
      for (int part = parts - 1; part >= 0; --part)
        build_ring_table(pieced.data(), n, part, parts);
      EXPECT_EQ(std::memcmp(whole.data(), pieced.data(), size * sizeof(double)), 0)
          << "width " << n << ", " << parts << " parts";
    }
  }
}

TEST(batched_isa, forcing_accepts_only_known_runnable_variants) {
  const std::string start = batched_isa_name();
  EXPECT_TRUE(start == "avx512" || start == "avx2" || start == "generic") << start;
  EXPECT_FALSE(force_batched_isa("sse9"));
  EXPECT_FALSE(force_batched_isa(""));
  EXPECT_FALSE(force_batched_isa(nullptr));
  EXPECT_EQ(start, batched_isa_name());
  ASSERT_TRUE(force_batched_isa("generic"));
  EXPECT_STREQ(batched_isa_name(), "generic");
  EXPECT_TRUE(force_batched_isa(start.c_str()));
  EXPECT_EQ(start, batched_isa_name());
}

}  // namespace
}  // namespace korvind
