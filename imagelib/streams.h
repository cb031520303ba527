#ifndef KORVIND_IMAGELIB_STREAMS_H
#define KORVIND_IMAGELIB_STREAMS_H

#include <cstdio>

namespace korvind {

// Opens a named file for reading in binary mode; "-" is standard input.
// A file that cannot be opened, or a directory, is reported with pm_error.
std::FILE* pm_openr(const char* name);

// Closes a stream. Closing standard output flushes it and reports a failed
// write or close with pm_error, then tells about samples the writer saturated.
void pm_close(std::FILE* stream);

// Library start-up: must run before the command line is parsed. Removes the
// library's own options ("-quiet", "-version", also with two hyphens, written
// in full) from argv, moving the rest down and lowering *argc. "-version"
// prints version_text and ends the run with status 0.
void pgm_init(int* argc, char** argv, const char* version_text);

}  // namespace korvind

#endif
