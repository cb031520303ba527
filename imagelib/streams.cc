#include "imagelib/streams.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace korvind {

std::FILE* pm_openr(reporter* rep, const char* name, std::FILE* standard_input) {
  if (std::strcmp(name, "-") == 0) return standard_input;
  std::FILE* f = std::fopen(name, "rb");
  if (f == nullptr) pm_error(rep, "cannot open '%s': %s", name, std::strerror(errno));
  // Linux opens a directory for reading and fails only at the first read.
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    pm_error(rep, "cannot read '%s': it is a directory", name);
  }
  return f;
}

void pm_close(reporter* rep, std::FILE* stream) {
  if (stream != rep->out) {
    std::fclose(stream);
    return;
  }
  // A full disk often shows only when the last buffer is flushed or closed.
  if (std::fflush(stream) != 0 || std::ferror(stream))
    pm_error(rep, "cannot write the output image: %s", std::strerror(errno));
  rep->out = nullptr;
  if (std::fclose(stream) != 0)
    pm_error(rep, "cannot close the output image: %s", std::strerror(errno));
}

}  // namespace korvind
