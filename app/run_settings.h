#ifndef KORVIND_APP_RUN_SETTINGS_H
#define KORVIND_APP_RUN_SETTINGS_H

#include <cstdio>

#include "imagelib/float_write.h"
#include "korvind/korvind.h"

namespace korvind {

// The settings of one run: the engine's own, which the command line fills
// and hands to the engine as they are, and beside them what only the
// command line has.
struct run_settings {
  settings engine;          // axis (0: half the width), factor, pixsize, sides, peel, threads
  bool verbose = false;
  bool all_images = false;  // every image of the input, not just the first
  output_format format = output_format::pgm;
  std::FILE* input = nullptr;        // the named file, or the run's standard input
  const char* input_name = nullptr;  // the file named, if any
  // Files beside standard output, when asked for.
  const char* sigma_name = nullptr;          // -sigma
  const char* residual_name = nullptr;       // -residual
  const char* distributions_name = nullptr;  // -distributions
  bool row_given = false;  // -row: the centre row of the distributions, else found
  double row = 0.0;
};

}  // namespace korvind

#endif
