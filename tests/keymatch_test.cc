// pm_keymatch: an argument names a keyword when, ignoring letter case, its
// letters after "-" (or "--") are a prefix of the keyword's letters and at
// least the minimum length long.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "imagelib/keymatch.h"

namespace korvind {
namespace {

struct keymatch_case {
  const char* arg;
  const char* keyword;
  int min_length;
  bool matches;
};

const keymatch_case keymatch_cases[] = {
    // Prefixes.
    {"-axis", "-axis", 1, true},
    {"-a", "-axis", 1, true},
    {"-ax", "-axis", 1, true},
    {"-ay", "-axis", 1, false},
    {"-f", "-axis", 1, false},
    // Letter case, in the argument and in the keyword.
    {"-AXIS", "-axis", 1, true},
    {"-Ax", "-axis", 1, true},
    {"-axis", "-AXIS", 1, true},
    // A leading "--" counts as "-".
    {"--axis", "-axis", 1, true},
    {"--a", "-axis", 1, true},
    {"---axis", "-axis", 1, false},
    {"--", "-axis", 1, false},
    // The hyphen alone never matches.
    {"-", "-axis", 1, false},
    {"-", "-axis", 0, false},
    // Minimum length counts the letters after the hyphens.
    {"-nol", "-nologo", 4, false},
    {"-nolo", "-nologo", 4, true},
    {"--nolo", "-nologo", 4, true},
    {"-nologo", "-nologo", 4, true},
    {"-n", "-nologo", 4, false},
    // Longer than the keyword.
    {"-axiss", "-axis", 1, false},
    {"-nologos", "-nologo", 4, false},
    // No hyphen: a file name, never an option.
    {"axis", "-axis", 1, false},
    {"a", "-axis", 1, false},
    {"", "-axis", 1, false},
};

void PrintTo(const keymatch_case& c, std::ostream* os) {
  *os << '"' << c.arg << "\" " << c.keyword << ' ' << c.min_length;
}

class KeymatchTest : public ::testing::TestWithParam<keymatch_case> {};

TEST_P(KeymatchTest, Matches) {
  const keymatch_case& c = GetParam();
  EXPECT_EQ(pm_keymatch(c.arg, c.keyword, c.min_length) != 0, c.matches)
      << '"' << c.arg << "\" against \"" << c.keyword << "\", minimum " << c.min_length;
}

// Test names from the argument: letters kept, hyphens spelt out.
std::string case_name(const keymatch_case& c) {
  std::string name;
  for (const char* p = c.arg; *p; ++p) {
    if (*p == '-')
      name += "dash_";
    else
      name += *p;
  }
  return (name.empty() ? "empty" : name) + "_vs_" + (c.keyword + 1) + "_min" +
         std::to_string(c.min_length);
}

INSTANTIATE_TEST_SUITE_P(Table, KeymatchTest, ::testing::ValuesIn(keymatch_cases),
                         [](const auto& row) { return case_name(row.param); });

}  // namespace
}  // namespace korvind
