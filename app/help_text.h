#ifndef KORVIND_APP_HELP_TEXT_H
#define KORVIND_APP_HELP_TEXT_H

#include "app/report.h"

namespace korvind {

// The one-line usage text handed to pm_usage_because.
extern const char* const usage_text;

// The options that the usage text and the help box leave out, said after
// the usage text.
extern const char* const more_options_text;

// Prints the help box, the version text and a paragraph naming the options
// the box leaves out, one message per line, and ends the run with status -1
// (255 in the shell).
[[noreturn]] void print_help(reporter* rep);

}  // namespace korvind

#endif
