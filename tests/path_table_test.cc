#include <cmath>
#include <cstring>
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

TEST(PathEntry, BoundaryIsTheHalfChordBitForBit) {
  // Every table of the boundary geometry was built from half_chord: the
  // entry function must give the same doubles, far from the diagonal and on
  // it, at small widths and at widths where products leave int.
  for (int n : {1, 2, 3, 17, 300, 46341, 100000}) {
    SCOPED_TRACE(n);
    const int step = n > 1000 ? n / 97 : 1;
    for (int i = 0; i < n; i += step)
      for (int j = 0; j < n; j += step) {
        const double a = half_chord(i, j + 0.5, n), b = path_entry(i, j, n, geometry::boundary);
        ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << i << ", " << j;
      }
  }
}

struct centre_case {
  int n, i, j;
  double expected;  // by hand: sqrt(R^2 - y^2), R = n - i - 0.5, y = n - 1 - j
};

const centre_case centre_cases[] = {
    {1, 0, 0, 0.5},               // the disk of radius 1/2, line through its centre
    {2, 0, 0, std::sqrt(1.25)},   // R 1.5, y 1
    {2, 0, 1, 1.5},               // R 1.5, y 0
    {2, 1, 1, 0.5},               // the inner disk again
    {3, 0, 0, 1.5},               // R 2.5, y 2
    {3, 0, 1, std::sqrt(5.25)},   // R 2.5, y 1
    {3, 0, 2, 2.5},               // R 2.5, y 0
    {3, 1, 1, std::sqrt(1.25)},   // R 1.5, y 1
    {3, 1, 2, 1.5},               // R 1.5, y 0
    {3, 2, 2, 0.5},
};

TEST(PathEntry, CentreGeometryHandWorked) {
  for (const centre_case& c : centre_cases) {
    EXPECT_EQ(path_entry(c.i, c.j, c.n, geometry::centre), c.expected)
        << "n " << c.n << " entry " << c.i << ", " << c.j;
  }
  EXPECT_TRUE(std::isnan(path_entry(1, 0, 2, geometry::centre)));
}

TEST(PathTable, CentreTableHoldsTheCentreEntries) {
  for (int n : {1, 3, 17, 300}) {
    SCOPED_TRACE(n);
    std::vector<double> t(static_cast<size_t>(n) * n);
    build_path_table(t.data(), n, geometry::centre);
    for (int j = 0; j < n; ++j) {
      // (n-j-0.5)^2 - (n-j-1)^2 = n-j-0.75: at least 1/4, so the diagonal
      // is at least 1/2, the innermost disk's radius.
      EXPECT_EQ(t[static_cast<size_t>(j) * n + j], std::sqrt(n - j - 0.75));
      for (int i = 0; i < j; ++i) {
        EXPECT_EQ(t[static_cast<size_t>(i) * n + j], path_entry(i, j, n, geometry::centre));
        EXPECT_GT(t[static_cast<size_t>(i) * n + j], t[static_cast<size_t>(i + 1) * n + j]);
      }
    }
    // A centre half is half a pixel narrower than a boundary half of the
    // same width, so every chord is shorter.
    std::vector<double> b(static_cast<size_t>(n) * n);
    build_path_table(b.data(), n);
    for (int j = 0; j < n; ++j) EXPECT_LT(t[static_cast<size_t>(j)], b[static_cast<size_t>(j)]);
  }
}

}  // namespace
}  // namespace korvind
