#ifndef KORVIND_APP_RUN_SETTINGS_H
#define KORVIND_APP_RUN_SETTINGS_H

#include <cstdint>
#include <cstdio>

namespace korvind {

// The settings of one run: filled by the command line, read by the driver.
struct run_settings {
  std::int32_t axis = 0;     // 0: half the image width
  bool axis_auto = false;    // -axis auto: found from the image
  float factor = 1.0f;
  float pixsize = 0.1f;      // mm
  bool left_on = true;
  bool right_on = true;
  bool verbose = false;
  bool linear = false;       // keep negative rings in the peel (-linear)
  bool all_images = false;   // every image of the input, not just the first
  int threads = 0;           // 0: every core the process may use
  std::FILE* input = nullptr;  // the named file, or the run's standard input
};

}  // namespace korvind

#endif
