#include "app/command_line.h"

#include <strings.h>

#include <cstring>

#include "app/help_text.h"
#include "imagelib/keymatch.h"
#include "imagelib/streams.h"

namespace korvind {

namespace {

// The start-up options count only written in full, so that an abbreviation
// such as "-v" keeps its meaning in the option table.
bool is_startup_option(const char* arg, const char* name) {
  if (arg[0] != '-') return false;
  const char* rest = arg[1] == '-' ? arg + 2 : arg + 1;
  return std::strcmp(rest, name) == 0;
}

// The value after an option, read as sscanf reads it: text after a readable
// number is ignored, and anything that starts with no number is refused.
template <typename T>
void read_value(reporter* rep, int argc, char** argv, int* i, const char* format, T* field) {
  ++*i;
  if (*i >= argc || std::sscanf(argv[*i], format, field) != 1) pm_usage(rep, usage_text);
}

}  // namespace

startup_options take_startup_options(int* argc, char** argv) {
  startup_options found;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    if (is_startup_option(argv[i], "quiet"))
      found.quiet = true;
    else if (is_startup_option(argv[i], "version"))
      found.version = true;
    else
      argv[kept++] = argv[i];
  }
  if (kept < *argc) argv[kept] = nullptr;
  *argc = kept;
  return found;
}

void parse_command_line(reporter* rep, int argc, char** argv, std::FILE* standard_input,
                        run_settings* settings) {
  int i = 1;
  while (i < argc && argv[i][0] == '-' && argv[i][1] != '\0') {
    const char* arg = argv[i];
    // Tested in this order: the first keyword that matches decides.
    if (pm_keymatch(arg, "-help", 1)) {
      print_help(rep);
    } else if (pm_keymatch(arg, "-axis", 1)) {
      // The word "auto", in any letter case, has the axis found from the
      // image; any other value is read as a number, as always.
      settings->axis_auto = i + 1 < argc && strcasecmp(argv[i + 1], "auto") == 0;
      if (settings->axis_auto)
        ++i;
      else
        read_value(rep, argc, argv, &i, "%i", &settings->axis);
    } else if (pm_keymatch(arg, "-all", 2)) {
      // After "-axis" and two letters at least, so "-a" and "-ax" keep
      // selecting "-axis".
      settings->all_images = true;
    } else if (pm_keymatch(arg, "-factor", 1)) {
      read_value(rep, argc, argv, &i, "%f", &settings->factor);
    } else if (pm_keymatch(arg, "-pixsize", 1)) {
      read_value(rep, argc, argv, &i, "%f", &settings->pixsize);
    } else if (pm_keymatch(arg, "-verbose", 1)) {
      settings->verbose = true;
    } else if (pm_keymatch(arg, "-left", 1)) {
      if (!settings->left_on) pm_usage(rep, usage_text);
      settings->right_on = false;
    } else if (pm_keymatch(arg, "-right", 1)) {
      if (!settings->right_on) pm_usage(rep, usage_text);
      settings->left_on = false;
    } else if (pm_keymatch(arg, "-linear", 2)) {
      // Two letters at least, and after "-left", so "-l" and "-le" keep
      // selecting "-left".
      settings->linear = true;
    } else if (pm_keymatch(arg, "-nologo", 4)) {
      // Accepted for old scripts; there is no logo.
    } else if (pm_keymatch(arg, "-threads", 1)) {
      read_value(rep, argc, argv, &i, "%i", &settings->threads);
      if (settings->threads < 1) pm_usage(rep, usage_text);
    } else {
      pm_usage(rep, usage_text);
    }
    ++i;
  }
  settings->input = standard_input;
  if (i < argc) {
    settings->input = pm_openr(rep, argv[i], standard_input);
    ++i;
  }
  if (i != argc) pm_usage(rep, usage_text);
}

}  // namespace korvind
