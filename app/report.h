#ifndef KORVIND_APP_REPORT_H
#define KORVIND_APP_REPORT_H

#include <cstdio>
#include <string>
#include <vector>

// Messages, the usage report and fatal errors of the command line. Messages
// go out as they come; a fatal error or the usage report ends the run: it is
// thrown as run_ended and written once, by run_korvind, which then returns
// the status to main. Every line goes out as "korvind: <text>".

namespace korvind {

struct float_writer;

// Where one run's messages go and what a fatal report must flush first. The
// run owns it, so nothing carries over from one run to the next.
struct reporter {
  std::FILE* err = nullptr;  // messages
  std::FILE* out = nullptr;  // the run's output, flushed before a fatal report; null once closed
  bool quiet = false;        // pm_message and pm_progress print nothing
  // Float output, whose complete images a fatal report ends cleanly first,
  // and the side files written beside it (-sigma, -residual), likewise.
  float_writer* floats = nullptr;
  std::vector<float_writer*> sides;
  std::vector<const char*> side_names;
  bool progress_showing = false;
};

// How a run ends before its end: the exit status and what is still to be
// written to the error stream ("" for nothing more).
struct run_ended {
  int status = 1;
  std::string text;
};

// One diagnostic line, printf-formatted, no line end in the format. Silent
// when rep->quiet.
void pm_message(reporter* rep, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Ends the run with status 1 and "korvind: <message>". The run's output is
// ended where its format needs it (end_float_stream_on_failure) and flushed
// before the message is written (end_run), so every row already written
// reaches the reader.
[[noreturn]] void pm_error(reporter* rep, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Ends the run with status 1 and "korvind: <why>" (what was wrong),
// "usage: korvind <usage>" and "korvind: <more>" (the options usage leaves
// out).
[[noreturn]] void pm_usage_because(reporter* rep, const char* why, const char* usage,
                                   const char* more);

// Writes what a run that ended says last: ends and flushes the run's output,
// if still open, erases a progress line and writes end.text.
void end_run(reporter* rep, const run_ended& end);

// Draws "korvind: <line>" over the current terminal line (carriage return,
// text, erase to the end of the line) without ending it. Only for a terminal:
// the caller checks. The next message or pm_progress_clear() erases it first.
// Silent when rep->quiet.
void pm_progress(reporter* rep, const char* line);

// Erases a line drawn by pm_progress, if one is showing.
void pm_progress_clear(reporter* rep);

}  // namespace korvind

#endif
