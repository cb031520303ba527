#include "imagelib/report.h"

#include <cstdarg>
#include <cstdlib>

#include "imagelib/float_write.h"

namespace korvind {

namespace {

void write_line(reporter* rep, const char* prefix, const char* format, std::va_list args) {
  pm_progress_clear(rep);
  std::fputs(prefix, rep->err);
  std::vfprintf(rep->err, format, args);
  std::fputc('\n', rep->err);
  std::fflush(rep->err);
}

}  // namespace

void pm_progress(reporter* rep, const char* line) {
  if (rep->quiet) return;
  std::fprintf(rep->err, "\rkorvind: %s\033[K", line);
  std::fflush(rep->err);
  rep->progress_showing = true;
}

void pm_progress_clear(reporter* rep) {
  if (!rep->progress_showing) return;
  std::fputs("\r\033[K", rep->err);
  std::fflush(rep->err);
  rep->progress_showing = false;
}

void pm_message(reporter* rep, const char* format, ...) {
  if (rep->quiet) return;
  std::va_list args;
  va_start(args, format);
  write_line(rep, "korvind: ", format, args);
  va_end(args);
}

void pm_exit(int status) {
#ifdef KORVIND_NO_EXIT
  throw run_ended{status};
#else
  // exit() would close standard output too, but a failure there could no
  // longer be told: the run closes its output itself before a status of 0.
  std::exit(status);
#endif
}

void pm_error(reporter* rep, const char* format, ...) {
  // Rows already written must reach the reader before the run ends.
  if (rep->out != nullptr) {
    end_float_stream_on_failure(rep->floats);
    std::fflush(rep->out);
  }
  std::va_list args;
  va_start(args, format);
  write_line(rep, "korvind: ", format, args);
  va_end(args);
  pm_exit(1);
}

void pm_usage_because(reporter* rep, const char* why, const char* usage, const char* more) {
  pm_progress_clear(rep);
  std::fprintf(rep->err, "korvind: %s\nusage: korvind %s\nkorvind: %s\n", why, usage, more);
  std::fflush(rep->err);
  pm_exit(1);
}

void pm_usage(reporter* rep, const char* usage) {
  std::fprintf(rep->err, "usage: korvind %s\n", usage);
  std::fflush(rep->err);
  pm_exit(1);
}

}  // namespace korvind
