#include "app/help_text.h"

#include "app/version.h"
#include "app/report.h"

namespace korvind {

const char* const usage_text =
    "[-help] [-axis N] [-factor N] [-pixsize N] [-left|-right] [-verbose] [pgmfile]";

const char* const more_options_text =
    "more options: [-axis auto] [-all] [-linear] [-threads N] [-format pgm|npy|tiff] [-quiet] "
    "[-version]; see man korvind";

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

void print_help(reporter* rep) {
  for (const char* line : help_lines) pm_message(rep, "%s", line);
  pm_message(rep, "%s", version_text);
  throw run_ended{-1, ""};
}

}  // namespace korvind
