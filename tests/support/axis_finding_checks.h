#ifndef KORVIND_TESTS_SUPPORT_AXIS_FINDING_CHECKS_H
#define KORVIND_TESTS_SUPPORT_AXIS_FINDING_CHECKS_H

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "korvind/korvind.h"

namespace korvind {

// Every field of a finding, for a failure message.
inline std::string describe(const axis_finding& f) {
  std::ostringstream s;
  s << "found " << f.found << " axis " << f.axis << " centre " << f.centre << " asymmetry "
    << f.asymmetry << " confidence " << f.confidence << " doubtful " << f.doubtful << " why '"
    << f.why << "'";
  return s.str();
}

// Bit for bit the same numbers (the reason's words are the caller's to
// compare: the row finder words them for rows).
inline void expect_same_numbers(const axis_finding& a, const axis_finding& b) {
  EXPECT_EQ(a.found, b.found);
  EXPECT_EQ(a.axis, b.axis);
  EXPECT_EQ(a.centre, b.centre);
  EXPECT_EQ(a.asymmetry, b.asymmetry);
  EXPECT_EQ(a.confidence, b.confidence);
  EXPECT_EQ(a.doubtful, b.doubtful);
}

}  // namespace korvind

#endif
