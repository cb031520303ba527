#include "app/command_line.h"

#include <cstdio>

#include "app/help_text.h"
#include "imagelib/keymatch.h"
#include "imagelib/report.h"
#include "imagelib/streams.h"

namespace korvind {

namespace {

// The value after an option, read as sscanf reads it: text after a readable
// number is ignored, and anything that starts with no number is refused.
template <typename T>
void read_value(int argc, char** argv, int* i, const char* format, T* field) {
  ++*i;
  if (*i >= argc || std::sscanf(argv[*i], format, field) != 1) pm_usage(usage_text);
}

}  // namespace

void parse_command_line(int argc, char** argv, run_settings* settings) {
  int i = 1;
  while (i < argc && argv[i][0] == '-' && argv[i][1] != '\0') {
    const char* arg = argv[i];
    // Tested in this order: the first keyword that matches decides.
    if (pm_keymatch(arg, "-help", 1)) {
      print_help();
    } else if (pm_keymatch(arg, "-axis", 1)) {
      read_value(argc, argv, &i, "%i", &settings->axis);
    } else if (pm_keymatch(arg, "-factor", 1)) {
      read_value(argc, argv, &i, "%f", &settings->factor);
    } else if (pm_keymatch(arg, "-pixsize", 1)) {
      read_value(argc, argv, &i, "%f", &settings->pixsize);
    } else if (pm_keymatch(arg, "-verbose", 1)) {
      settings->verbose = true;
    } else if (pm_keymatch(arg, "-left", 1)) {
      if (!settings->left_on) pm_usage(usage_text);
      settings->right_on = false;
    } else if (pm_keymatch(arg, "-right", 1)) {
      if (!settings->right_on) pm_usage(usage_text);
      settings->left_on = false;
    } else if (pm_keymatch(arg, "-nologo", 4)) {
      // Accepted for old scripts; there is no logo.
    } else if (pm_keymatch(arg, "-threads", 1)) {
      read_value(argc, argv, &i, "%i", &settings->threads);
      if (settings->threads < 1) pm_usage(usage_text);
    } else {
      pm_usage(usage_text);
    }
    ++i;
  }
  if (i < argc) {
    settings->input = pm_openr(argv[i]);
    ++i;
  }
  if (i != argc) pm_usage(usage_text);
}

}  // namespace korvind
