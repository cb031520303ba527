#include "imagelib/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace korvind {

namespace {

bool quiet_messages = false;
bool stdout_open = true;
bool progress_showing = false;

void write_line(const char* prefix, const char* format, std::va_list args) {
  pm_progress_clear();
  std::fputs(prefix, stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

void pm_set_quiet(bool quiet) { quiet_messages = quiet; }

void pm_forget_stdout() { stdout_open = false; }

void pm_progress(const char* line) {
  if (quiet_messages) return;
  std::fprintf(stderr, "\rkorvind: %s\033[K", line);
  std::fflush(stderr);
  progress_showing = true;
}

void pm_progress_clear() {
  if (!progress_showing) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  progress_showing = false;
}

void pm_message(const char* format, ...) {
  if (quiet_messages) return;
  std::va_list args;
  va_start(args, format);
  write_line("korvind: ", format, args);
  va_end(args);
}

void pm_exit(int status) {
#ifdef KORVIND_NO_EXIT
  throw run_ended{status};
#else
  // exit() closes stdout too, but a failure there could no longer be told.
  std::exit(status);
#endif
}

void pm_error(const char* format, ...) {
  // Rows already written must reach the reader before the run ends.
  if (stdout_open) std::fflush(stdout);
  std::va_list args;
  va_start(args, format);
  write_line("korvind: ", format, args);
  va_end(args);
  pm_exit(1);
}

void pm_usage(const char* usage) {
  std::fprintf(stderr, "usage: korvind %s\n", usage);
  std::fflush(stderr);
  pm_exit(1);
}

}  // namespace korvind
