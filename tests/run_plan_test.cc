// The image plan: every number the inversion of an image works with, from
// its size, the settings and the machine, without I/O.
#include <cmath>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "engine/image_plan.h"
#include "inversion/output_values.h"
#include "inversion/solver.h"

namespace korvind {
namespace {

constexpr double gib = 1073741824.0;

// The PGM output: samples, no residual.
const plan_outputs samples{false, false};

struct plan_case {
  const char* name;
  int cols, rows;
  int axis_setting;
  int threads;       // the setting; 0: the machine's cores
  int cores;
  double memory;     // bytes; 0: unknown
  // Expected:
  int axis;
  int left_width, right_width;
  int window_rows;
  int workers;
  int windows;
  bool fits;
};

const plan_case plan_cases[] = {
    // name, cols, rows, axis, threads, cores, memory |
    //   axis, left and right width, window, workers, windows, fits
    {"default_axis_is_half_width", 4, 1, 0, 1, 1, 16 * gib, 2, 2, 2, 1, 0, 1, true},
    {"odd_width_gives_the_middle_column_to_the_right", 5, 3, 0, 1, 1, 16 * gib, 2, 2, 3, 3, 0,
     1, true},
    {"axis_at_width_leaves_no_right_half", 8, 2, 8, 1, 1, 16 * gib, 8, 8, 0, 2, 0, 1, true},
    {"one_thread_reads_inverts_and_writes_alone", 2048, 2048, 0, 1, 8, 16 * gib, 1024, 1024,
     1024, 64, 0, 1, true},
    {"two_cores_two_workers_three_windows", 2048, 2048, 0, 0, 2, 16 * gib, 1024, 1024, 1024, 128,
     2, 3, true},
    // Too few terms per window to pay for a second thread.
    {"tiny_image_stays_on_the_calling_thread", 6, 100, 0, 0, 2, 16 * gib, 3, 3, 3, 100, 0, 1,
     true},
    // 64 rows make one task per half: no more than two workers can help.
    {"workers_never_outnumber_tasks", 1024, 64, 0, 8, 8, 16 * gib, 512, 512, 512, 64, 2, 3,
     true},
    // Whole tasks: 1 MiB of rows would be 97 rows of 2700 columns.
    {"windows_hold_whole_tasks", 2700, 1000, 0, 2, 2, 16 * gib, 1350, 1350, 1350, 64, 2, 3,
     true},
    // No rows: no tables, no buffers, whatever the width.
    {"no_rows_need_nothing", 2147483647, 0, 0, 0, 2, 16 * gib, 1073741823, 0, 0, 0, 0, 0,
     true},
    {"no_columns_need_nothing", 0, 120000, 0, 0, 2, 16 * gib, 0, 0, 0, 0, 0, 0, true},
    // Tables of 2 x 8 * 75000^2 / 2 bytes: beyond 16 GiB before anything is sized.
    {"tables_beyond_memory_do_not_fit", 150000, 2, 0, 0, 2, 16 * gib, 75000, 75000, 75000, 0, 0,
     0, false},
    {"unknown_memory_is_not_refused", 150000, 2, 0, 1, 1, 0.0, 75000, 75000, 75000, 2, 0, 1,
     true},
};

void PrintTo(const plan_case& c, std::ostream* os) { *os << c.name; }

class PlanTest : public ::testing::TestWithParam<plan_case> {};

TEST_P(PlanTest, DecidesEveryNumber) {
  const plan_case& c = GetParam();
  settings s;
  s.threads = c.threads;
  machine_limits machine;
  machine.cores = c.cores;
  machine.memory_bytes = c.memory;
  image_plan plan;
  std::string why;
  ASSERT_TRUE(make_image_plan(s, c.cols, c.rows, c.axis_setting, 0.0, samples, solver_kind::fast,
                              machine, &plan, &why))
      << why;
  EXPECT_EQ(plan.axis, c.axis);
  EXPECT_EQ(plan.left_width, c.left_width);
  EXPECT_EQ(plan.right_width, c.right_width);
  EXPECT_EQ(plan.window_rows, c.window_rows);
  EXPECT_EQ(plan.workers, c.workers);
  EXPECT_EQ(plan.windows, c.windows);
  EXPECT_EQ(plan.fits, c.fits);
  if (!c.fits) {
    // The lower bound the user is told about: half of two full square tables.
    const double half = c.cols / 2;
    EXPECT_EQ(plan.bytes, 8.0 * half * half);
  }
  // Every inverting thread's scratch is big enough for either half.
  if (c.fits && c.rows > 0 && c.cols > 0) {
    EXPECT_GE(plan.scratch_doubles, solver_scratch_size(solver_kind::fast, c.left_width));
    EXPECT_GE(plan.scratch_doubles, solver_scratch_size(solver_kind::fast, c.right_width));
    EXPECT_EQ(plan.left_table_doubles, solver_table_size(solver_kind::fast, c.left_width));
    EXPECT_GT(plan.bytes, 8.0 * static_cast<double>(plan.left_table_doubles));
  } else {
    EXPECT_EQ(plan.left_table_doubles + plan.right_table_doubles, 0u);
  }
  if (c.rows == 0) EXPECT_EQ(plan.bytes, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Table, PlanTest, ::testing::ValuesIn(plan_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Plan, AxisOutsideTheImageIsRefusedWithItsReason) {
  for (int axis : {5, -1}) {
    image_plan plan;
    std::string why;
    EXPECT_FALSE(
        make_image_plan(settings{}, 4, 1, axis, 0.0, samples, solver_kind::fast, machine_limits{},
                        &plan, &why));
    EXPECT_EQ(why, "axis " + std::to_string(axis) +
                       " is outside the image: it must lie between 0 and the width, 4");
  }
}

TEST(Plan, ReferenceTablesAreFullSquares) {
  image_plan plan;
  std::string why;
  ASSERT_TRUE(make_image_plan(settings{}, 10, 1, 3, 0.0, samples, solver_kind::reference,
                              machine_limits{}, &plan, &why));
  EXPECT_EQ(plan.left_table_doubles, 9u);
  EXPECT_EQ(plan.right_table_doubles, 49u);
  EXPECT_EQ(plan.scratch_doubles, 7u);
}

TEST(Plan, WeightingsAsTheRunReportShowsThem) {
  settings s;
  s.side = sides::left;
  image_plan plan;
  std::string why;
  ASSERT_TRUE(
      make_image_plan(s, 4, 1, 0, 0.0, samples, solver_kind::fast, machine_limits{}, &plan, &why));
  EXPECT_EQ(plan.left_weight, 0.03926991f);
  EXPECT_EQ(plan.right_weight, 1.0f);  // a side that is off is not scaled
  EXPECT_EQ(side_weight(true, 0.1f, 0.0f), INFINITY);
  EXPECT_EQ(side_weight(true, -0.1f, -1.0f), 0.03926991f);
}

}  // namespace
}  // namespace korvind
