#ifndef KORVIND_IMAGELIB_STREAMS_H
#define KORVIND_IMAGELIB_STREAMS_H

#include <cstdio>
#include <string>

namespace korvind {

// Opens a named file for reading in binary mode; "-" is standard_input. A
// file that cannot be opened, or a directory, gives null and the reason in
// *why.
std::FILE* open_input(const char* name, std::FILE* standard_input, std::string* why);

// Flushes the output; false, with the reason in *why, when a write failed.
bool flush_output(std::FILE* out, std::string* why);

// Closes a stream the run opened itself (fclose and nothing more), or the
// output: false, with the reason in *why, when closing it failed. A full
// disk often shows only when the last buffer is flushed or closed, so the
// output is flushed with flush_output first.
bool close_stream(std::FILE* stream, std::string* why);

}  // namespace korvind

#endif
