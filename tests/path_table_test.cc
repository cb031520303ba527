#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "inversion/path_table.h"

namespace korvind {
namespace {

TEST(PathTable, WidthTwoHoldsTheHalfChords) {
  std::vector<double> t(4);
  build_path_table(t.data(), 2);
  EXPECT_EQ(t[0], std::sqrt(1.75));  // circle of radius 2, line at 1.5
  EXPECT_EQ(t[1], std::sqrt(3.75));  // circle of radius 2, line at 0.5
  EXPECT_TRUE(std::isnan(t[2]));     // below the diagonal: never read
  EXPECT_EQ(t[3], std::sqrt(0.75));  // circle of radius 1, line at 0.5
}

TEST(PathTable, DiagonalIsNeverZeroAndRowsShrinkOutward) {
  for (int n : {1, 3, 17, 300}) {
    SCOPED_TRACE(n);
    std::vector<double> t(static_cast<size_t>(n) * n);
    build_path_table(t.data(), n);
    for (int j = 0; j < n; ++j) {
      // (n-j)^2 - (n-j-0.5)^2 = n-j-0.25 is exact for these widths.
      EXPECT_EQ(t[static_cast<size_t>(j) * n + j], std::sqrt(n - j - 0.25));
      // A larger circle (smaller row index) cuts a longer chord.
      for (int i = 0; i < j; ++i)
        EXPECT_GT(t[static_cast<size_t>(i) * n + j], t[static_cast<size_t>(i + 1) * n + j]);
    }
  }
}

TEST(PathTable, HalfChordIsExactForLargeWidths) {
  // An int product would overflow here; the chord must still be right.
  const int b = 100000;
  EXPECT_EQ(half_chord(0, b - 0.5, b), std::sqrt(100000.0 * 100000.0 - 0.25));
}

}  // namespace
}  // namespace korvind
