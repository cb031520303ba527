#include "app/command_line.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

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

[[noreturn]] void usage_error(reporter* rep, const std::string& why) {
  pm_usage_because(rep, why.c_str(), usage_text, more_options_text);
}

// The value after option name, read as sscanf reads it: text after a
// readable number is ignored, and anything that starts with no number is
// refused, with what was wanted (say "a number").
template <typename T>
void read_value(reporter* rep, int argc, char** argv, int* i, const char* name, const char* format,
                const char* wanted, T* field) {
  ++*i;
  if (*i >= argc) usage_error(rep, std::string("'") + name + "' needs " + wanted);
  if (std::sscanf(argv[*i], format, field) != 1)
    usage_error(rep, std::string("'") + name + "' needs " + wanted + ", not '" + argv[*i] + "'");
}

// The argument after option name, whatever it looks like; the usage report
// saying what was wanted when there is none.
const char* next_word(reporter* rep, int argc, char** argv, int* i, const char* name,
                      const char* wanted) {
  ++*i;
  if (*i >= argc) usage_error(rep, std::string("'") + name + "' needs " + wanted);
  return argv[*i];
}

// The axis as "-axis" reads it: a whole number as "%i" reads it (text after
// the digits is ignored: "92px" is 92, "0x20" 32), or a decimal number with
// the fraction .5 for the centre of a column ("341.5"). Any other fraction
// is refused rather than dropped.
void read_axis(reporter* rep, const char* text, double* axis) {
  int whole = 0;
  int used = 0;
  if (std::sscanf(text, "%i%n", &whole, &used) != 1)
    usage_error(rep, std::string("'-axis' needs a whole number, N.5 or 'auto', not '") + text + "'");
  *axis = whole;
  const char* rest = text + used;
  if (*rest != '.') return;
  const char* digits = rest + 1;
  std::size_t n = 0;
  while (digits[n] >= '0' && digits[n] <= '9') ++n;
  const std::string fraction(digits, n);
  if (fraction.find_first_not_of('0') == std::string::npos) return;
  // Only after plain decimal digits: "0x20.5" or "012.5" mean nothing sure.
  const char* start = text + std::strspn(text, " \t\n");
  if (*start == '+' || *start == '-') ++start;
  const bool decimal = start[0] != '0' || start + 1 == rest;
  if (!decimal || fraction[0] != '5' || fraction.find_first_not_of('0', 1) != std::string::npos)
    usage_error(rep, std::string("'-axis' needs a whole number for a column boundary or N.5 for "
                                 "a column centre, not '") + text + "'");
  const bool negative = text[std::strspn(text, " \t\n")] == '-';
  *axis = negative ? whole - 0.5 : whole + 0.5;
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
      settings->engine.axis_auto = i + 1 < argc && strcasecmp(argv[i + 1], "auto") == 0;
      if (settings->engine.axis_auto)
        ++i;
      else
        read_axis(rep, next_word(rep, argc, argv, &i, "-axis", "a whole number, N.5 or 'auto'"),
                  &settings->engine.axis);
    } else if (pm_keymatch(arg, "-all", 2)) {
      // After "-axis" and two letters at least, so "-a" and "-ax" keep
      // selecting "-axis".
      settings->all_images = true;
    } else if (pm_keymatch(arg, "-factor", 1)) {
      read_value(rep, argc, argv, &i, "-factor", "%f", "a number", &settings->engine.factor);
    } else if (pm_keymatch(arg, "-pixsize", 1)) {
      read_value(rep, argc, argv, &i, "-pixsize", "%f", "a number", &settings->engine.pixsize);
    } else if (pm_keymatch(arg, "-peel", 2)) {
      // After "-pixsize" and two letters at least, so "-p" keeps selecting
      // "-pixsize".
      const char* word = next_word(rep, argc, argv, &i, "-peel", "linear or zero");
      if (strcasecmp(word, "linear") == 0)
        settings->engine.peel = peel_choice::linear;
      else if (strcasecmp(word, "zero") == 0)
        settings->engine.peel = peel_choice::zero;
      else
        usage_error(rep, std::string("'-peel' takes linear or zero, not '") + word + "'");
    } else if (pm_keymatch(arg, "-verbose", 1)) {
      settings->verbose = true;
    } else if (pm_keymatch(arg, "-left", 1)) {
      if (settings->engine.side == sides::right)
        usage_error(rep, "'-left' and '-right' exclude each other");
      settings->engine.side = sides::left;
    } else if (pm_keymatch(arg, "-right", 1)) {
      if (settings->engine.side == sides::left)
        usage_error(rep, "'-left' and '-right' exclude each other");
      settings->engine.side = sides::right;
    } else if (pm_keymatch(arg, "-linear", 2)) {
      // Two letters at least, and after "-left", so "-l" and "-le" keep
      // selecting "-left".
      settings->engine.peel = peel_choice::linear;
    } else if (pm_keymatch(arg, "-nologo", 4)) {
      // Accepted for old scripts; there is no logo.
    } else if (pm_keymatch(arg, "-threads", 1)) {
      const char* wanted = "a whole number, 1 or more";
      read_value(rep, argc, argv, &i, "-threads", "%i", wanted, &settings->engine.threads);
      if (settings->engine.threads < 1)
        usage_error(rep, std::string("'-threads' needs ") + wanted + ", not '" + argv[i] + "'");
    } else if (pm_keymatch(arg, "-format", 2)) {
      // After "-factor" and two letters at least, so "-f" and "-fa" keep
      // selecting "-factor".
      const char* wanted = "a format: pgm, npy or tiff";
      ++i;
      if (i >= argc) usage_error(rep, std::string("'-format' needs ") + wanted);
      if (!output_format_named(argv[i], &settings->format))
        usage_error(rep, std::string("unknown format '") + argv[i] + "': '-format' takes pgm, "
                         "npy or tiff");
    } else if (pm_keymatch(arg, "-smooth", 2)) {
      const char* word = next_word(rep, argc, argv, &i, "-smooth", "on or off");
      if (strcasecmp(word, "on") == 0)
        settings->engine.smooth = true;
      else if (strcasecmp(word, "off") == 0)
        settings->engine.smooth = false;
      else
        usage_error(rep, std::string("'-smooth' takes on or off, not '") + word + "'");
    } else if (pm_keymatch(arg, "-background", 1)) {
      const char* word =
          next_word(rep, argc, argv, &i, "-background", "a value in input units or 'edge'");
      if (strcasecmp(word, "edge") == 0) {
        settings->engine.background = background_choice::edge;
      } else {
        if (std::sscanf(word, "%lf", &settings->engine.background_value) != 1)
          usage_error(rep, std::string("'-background' needs a value in input units or 'edge', "
                                       "not '") + word + "'");
        settings->engine.background = background_choice::value;
      }
    } else if (pm_keymatch(arg, "-noise", 3)) {
      // Three letters at least: "-nol" and beyond is "-nologo".
      const char* word = next_word(rep, argc, argv, &i, "-noise", "poisson or a sigma");
      if (strcasecmp(word, "poisson") == 0) {
        settings->engine.noise = noise_model::poisson;
      } else {
        if (std::sscanf(word, "%lf", &settings->engine.noise_sigma) != 1)
          usage_error(rep, std::string("'-noise' needs poisson or a sigma in input units, not '") +
                               word + "'");
        settings->engine.noise = noise_model::constant;
      }
    } else if (pm_keymatch(arg, "-gain", 1)) {
      read_value(rep, argc, argv, &i, "-gain", "%lf", "a number", &settings->engine.gain);
    } else if (pm_keymatch(arg, "-sigma", 2)) {
      settings->sigma_name = next_word(rep, argc, argv, &i, "-sigma", "a file name");
    } else if (pm_keymatch(arg, "-residual", 2)) {
      // Two letters at least, and after "-right", so "-r" keeps selecting it.
      settings->residual_name = next_word(rep, argc, argv, &i, "-residual", "a file name");
    } else if (pm_keymatch(arg, "-distributions", 1)) {
      settings->distributions_name = next_word(rep, argc, argv, &i, "-distributions", "a file name");
    } else if (pm_keymatch(arg, "-row", 2)) {
      settings->row_given = true;
      read_value(rep, argc, argv, &i, "-row", "%lf", "a row position", &settings->row);
    } else {
      usage_error(rep, std::string("unknown option '") + arg + "'");
    }
    ++i;
  }
  settings->input = standard_input;
  if (i < argc) {
    std::string why;
    settings->input = open_input(argv[i], standard_input, &why);
    if (settings->input == nullptr) pm_error(rep, "%s", why.c_str());
    if (std::strcmp(argv[i], "-") != 0) settings->input_name = argv[i];
    ++i;
  }
  if (i != argc) {
    const char* surplus = argv[i];
    if (surplus[0] == '-' && surplus[1] != '\0')
      usage_error(rep, std::string("'") + surplus + "' after the input file: options go before it");
    usage_error(rep, std::string("'") + surplus + "': only one input file");
  }
}

void refuse_setting(reporter* rep, const fault& refused, const settings& s) {
  const char* flag = refused.setting == setting_name::pixsize      ? "-pixsize"
                     : refused.setting == setting_name::background ? "-background"
                                                                   : "-factor";
  char text[200];
  if (refused.setting == setting_name::noise) {
    if (s.noise == noise_model::poisson)
      std::snprintf(text, sizeof text, "'-gain' needs a number above 0, not '%g'", s.gain);
    else
      std::snprintf(text, sizeof text, "'-noise' needs poisson or a sigma of 0 or more, not '%g'",
                    s.noise_sigma);
  } else if (!std::isfinite(refused.value))
    std::snprintf(text, sizeof text, "'%s' needs a finite number, not '%g'", flag, refused.value);
  else
    std::snprintf(text, sizeof text,
                  "-pixsize %g and -factor %g give a weighting beyond single precision: choose "
                  "values nearer 1",
                  static_cast<double>(s.pixsize), static_cast<double>(s.factor));
  usage_error(rep, text);
}

}  // namespace korvind
