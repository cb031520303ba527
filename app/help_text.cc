/*
 * Keeps the option texts and prints the help. The two usage strings are parts of one report that
 * pm_usage_because puts together, while print_help sends its own arrays and the version text
 * through pm_message and then throws run_ended, so control does not return to its caller. The same
 * options are named in several of these texts, so a change to one has to be carried to the others.
 */
#include "app/help_text.h"

#include "app/version.h"
#include "app/report.h"

namespace korvind {

// Starts with the options, not the program name: pm_usage_because writes "usage: korvind " before
// it and the line end after it.
const char* const usage_text =
    "[-help] [-axis N] [-factor N] [-pixsize N] [-left|-right] [-verbose] [pgmfile]";

// The pieces join into a single line, so each but the last ends in a space; without it two words
// would run together.
const char* const more_options_text =
    "more options: [-axis auto|N.5] [-all] [-format pgm|npy|tiff] [-peel linear|zero] "
    "[-smooth on|off] [-background V|edge] [-noise poisson|S] [-gain G] [-sigma file] "
    "[-residual file] [-distributions file] [-row R] [-threads N] [-quiet] [-version]; see man "
    "korvind";

namespace {

// Kept in step with app/korvind.1, which documents every option.
const char* const help_lines[] = {
    "-----------------------------------------------------------------",
    "| korvind                                                       |",
    "| make a deconvolution with vertical axis as symmetry-line      |",
    "| usage:                                                        |",
    "| korvind [-help] [-axis N] [-factor N] [-left|-right]          |",
    "|         [-pixsize] [-verbose] [pgmfile]                       |",
    "|   axis    : horizontal position of the axis                   |",
    "|   factor  : user defines stretch-factor for the gray levels   |",
    "|   pixsize : size of one pixel in mm (default = 0.1)           |",
    "|   left    : calculating only the left (or right) side         |",
    "|   verbose : output of useful data                             |",
    "|   pgmfile : Name of a pgmfile (optional)                      |",
    "|                                                               |",
    "| for further information please contact the manpage            |",
    "-----------------------------------------------------------------",
};

}  // namespace

// What the box leaves out, after it: one line each, the manual for the rest.
const char* const more_lines[] = {
    "more options (man korvind has them all):",
    "  -axis auto|N.5      find the axis, or put it through the centre of column N",
    "  -all                every image of the input (PGM, NPY stacks, TIFF pages)",
    "  -format npy|tiff    floats in input units per mm instead of PGM samples",
    "  -peel linear|zero   the peel (by default linear for floats, zero for PGM)",
    "  -smooth off         no 1/4, 1/2, 1/4 smoothing: finer rings, more noise",
    "  -background V|edge  take a dark level off every sample first",
    "  -noise poisson|S, -gain G, -sigma file      the uncertainty of every value",
    "  -residual file, -distributions file, -row R what is left, speeds and betas",
    "  -threads N, -quiet, -version",
};

// With rep->quiet set, pm_message drops every line, but the run still ends with the same status.
void print_help(reporter* rep) {
  for (const char* line : help_lines) pm_message(rep, "%s", line);
  pm_message(rep, "%s", version_text);
  for (const char* line : more_lines) pm_message(rep, "%s", line);
  // The empty text makes end_run return once it has ended and flushed the outputs, with nothing
  // more on the error stream.
  throw run_ended{-1, ""};
}

}  // namespace korvind
