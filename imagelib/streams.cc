#include "imagelib/streams.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "imagelib/pgm.h"
#include "imagelib/report.h"

namespace korvind {

std::FILE* pm_openr(const char* name) {
  if (std::strcmp(name, "-") == 0) return stdin;
  std::FILE* f = std::fopen(name, "rb");
  if (f == nullptr) pm_error("cannot open '%s': %s", name, std::strerror(errno));
  // Linux opens a directory for reading and fails only at the first read.
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    pm_error("cannot read '%s': it is a directory", name);
  }
  return f;
}

void pm_close(std::FILE* stream) {
  if (stream != stdout) {
    if (stream != stdin) std::fclose(stream);
    return;
  }
  // A full disk often shows only when the last buffer is flushed or closed.
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    pm_error("cannot write the output image: %s", std::strerror(errno));
  pm_forget_stdout();
  if (std::fclose(stdout) != 0)
    pm_error("cannot close the output image: %s", std::strerror(errno));
  const std::uint64_t clipped = pgm_clipped_samples();
  if (clipped > 0)
    pm_message("%llu %s above maxval and %s saved as maxval (largest value %u); "
               "use -factor to scale the output down",
               static_cast<unsigned long long>(clipped), clipped == 1 ? "sample was" : "samples were",
               clipped == 1 ? "was" : "were", pgm_largest_sample());
}

namespace {

bool is_option(const char* arg, const char* name) {
  if (arg[0] != '-') return false;
  const char* rest = arg[1] == '-' ? arg + 2 : arg + 1;
  return std::strcmp(rest, name) == 0;
}

}  // namespace

void pgm_init(int* argc, char** argv, const char* version_text) {
  int kept = 1;
  bool show_version = false;
  for (int i = 1; i < *argc; ++i) {
    if (is_option(argv[i], "quiet")) {
      pm_set_quiet(true);
    } else if (is_option(argv[i], "version")) {
      show_version = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  if (kept < *argc) argv[kept] = nullptr;
  *argc = kept;
  if (show_version) {
    pm_message("%s", version_text);
    pm_exit(0);
  }
}

}  // namespace korvind
