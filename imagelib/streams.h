#ifndef KORVIND_IMAGELIB_STREAMS_H
#define KORVIND_IMAGELIB_STREAMS_H

#include <cstdio>

#include "imagelib/report.h"

namespace korvind {

// Opens a named file for reading in binary mode; "-" is standard_input. A
// file that cannot be opened, or a directory, is reported with pm_error.
std::FILE* pm_openr(reporter* rep, const char* name, std::FILE* standard_input);

// Closes a stream the run opened itself. The run's output (rep->out) is
// flushed first, and a failed write or close is reported with pm_error;
// afterwards rep->out is null, so later reports no longer flush it.
void pm_close(reporter* rep, std::FILE* stream);

}  // namespace korvind

#endif
