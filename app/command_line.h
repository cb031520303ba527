#ifndef KORVIND_APP_COMMAND_LINE_H
#define KORVIND_APP_COMMAND_LINE_H

#include <cstdio>

#include "app/run_settings.h"
#include "app/report.h"

namespace korvind {

// The start-up options, taken before the others are parsed.
struct startup_options {
  bool quiet = false;    // "-quiet": no messages but failures
  bool version = false;  // "-version": print the version text and end
};

// Removes "-quiet" and "-version" (written in full, with one or two hyphens,
// anywhere in the command line) from argv, moving the rest down and lowering
// *argc, and says which were there.
startup_options take_startup_options(int* argc, char** argv);

// Reads the options of argv[1 .. argc) into settings and opens the input (a
// named file, or standard_input when none is named or the name is "-").
// Returns only when the run is to go on: "-help" prints the help box, a
// faulty command line ends in the usage report and a file that cannot be
// opened in a fatal error.
void parse_command_line(reporter* rep, int argc, char** argv, std::FILE* standard_input,
                        run_settings* settings);

// Ends the run in the usage report for a setting the engine's check refused
// (kind bad_settings): -pixsize, -factor or -background not finite,
// -pixsize and -factor together beyond single precision, a -gain or -noise
// out of range. s: the settings checked.
[[noreturn]] void refuse_setting(reporter* rep, const fault& refused, const settings& s);

}  // namespace korvind

#endif
