#ifndef KORVIND_APP_COMMAND_LINE_H
#define KORVIND_APP_COMMAND_LINE_H

#include "app/run_settings.h"

namespace korvind {

// Reads the options of argv[1 .. argc) into settings and opens the input (a
// named file, or standard input when none is named). Returns only when the
// run is to go on: "-help" prints the help box, a faulty command line ends in
// the usage report and a file that cannot be opened in a fatal error.
void parse_command_line(int argc, char** argv, run_settings* settings);

}  // namespace korvind

#endif
