/*
 * Writes messages at once but only throws fatal ones. pm_error and pm_usage_because build the
 * whole text and throw it as run_ended; end_run, given that object, first ends and flushes the
 * outputs and then writes the text. The flag progress_showing links the two kinds of line, since a
 * progress line must be erased before other text is written.
 */
#include "app/report.h"

#include <cstdarg>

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

void pm_error(reporter*, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  // The first vsnprintf uses args up, so the second pass needs a copy taken before it.
  std::va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // vsnprintf returns the length without the terminating null, hence the + 1 below, which lands on
  // the string's own terminator. A negative return, a formatting failure, gives an empty text.
  std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  std::vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  throw run_ended{1, "korvind: " + text + "\n"};
}

void pm_usage_because(reporter*, const char* why, const char* usage, const char* more) {
  throw run_ended{1, std::string("korvind: ") + why + "\nusage: korvind " + usage +
                         "\nkorvind: " + more + "\n"};
}

void end_run(reporter* rep, const run_ended& end) {
  // Rows already written must reach the reader before the run ends, the
  // float formats' last image ended where they need it.
  if (rep->out != nullptr) {
    end_float_stream_on_failure(rep->floats);
    std::fflush(rep->out);
  }
  // The side files end where the output does, and the message says so.
  std::string sides;
  for (std::size_t i = 0; i < rep->sides.size(); ++i) {
    // sides and side_names are matched by index, so both must be filled in the same order.
    float_writer* w = rep->sides[i];
    if (w->out == nullptr) continue;
    end_float_stream_on_failure(w);
    std::fclose(w->out);
    w->out = nullptr;
    sides += (sides.empty() ? "" : ", ") + std::string(rep->side_names[i]);
  }
  if (end.text.empty()) return;
  pm_progress_clear(rep);
  std::fputs(end.text.c_str(), rep->err);
  if (!sides.empty())
    std::fprintf(rep->err, "korvind: %s %s where the output ends\n", sides.c_str(),
                 sides.find(',') == std::string::npos ? "ends" : "end");
  std::fflush(rep->err);
}

}  // namespace korvind
