/*
 * Opens input files and flushes and closes streams, turning failures into null or false with a
 * reason in *why.
 */
#include "imagelib/streams.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace korvind {

std::FILE* open_input(const char* name, std::FILE* standard_input, std::string* why) {
  if (std::strcmp(name, "-") == 0) return standard_input;
  std::FILE* f = std::fopen(name, "rb");
  if (f == nullptr) {
    *why = std::string("cannot open '") + name + "': " + std::strerror(errno);
    return nullptr;
  }
  // Linux opens a directory for reading and fails only at the first read.
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    *why = std::string("cannot read '") + name + "': it is a directory";
    return nullptr;
  }
  return f;
}

bool flush_output(std::FILE* out, std::string* why) {
  // The error flag also catches an earlier write that failed, even when this flush itself
  // succeeds.
  if (std::fflush(out) == 0 && !std::ferror(out)) return true;
  *why = std::string("cannot write the output image: ") + std::strerror(errno);
  return false;
}

bool close_stream(std::FILE* stream, std::string* why) {
  // The stream is gone even when fclose fails, so it must not be used or closed again.
  if (std::fclose(stream) == 0) return true;
  *why = std::string("cannot close the output image: ") + std::strerror(errno);
  return false;
}

}  // namespace korvind
