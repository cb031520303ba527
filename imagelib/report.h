#ifndef KORVIND_IMAGELIB_REPORT_H
#define KORVIND_IMAGELIB_REPORT_H

#include <cstdio>

// Messages, the usage report and fatal errors. This is the only code that
// writes to the error stream or ends the process: everything else reports
// through it. Every line goes out as "korvind: <text>".

namespace korvind {

struct float_writer;

// Where one run's messages go and what a fatal report must flush first. The
// run owns it, so nothing carries over from one run to the next.
struct reporter {
  std::FILE* err = nullptr;  // messages
  std::FILE* out = nullptr;  // the run's output, flushed before a fatal report; null once closed
  bool quiet = false;        // pm_message and pm_progress print nothing
  // Float output, whose complete images a fatal report ends cleanly first.
  float_writer* floats = nullptr;
  bool progress_showing = false;
};

// Set by the fuzz build, where ending the run must return to the fuzzer.
struct run_ended {
  int status;
};

// One diagnostic line, printf-formatted, no line end in the format. Silent
// when rep->quiet.
void pm_message(reporter* rep, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes "korvind: <message>" and ends the run with status 1. The run's
// output is ended where its format needs it (end_float_stream_on_failure) and
// flushed first, so every row already written reaches the reader.
[[noreturn]] void pm_error(reporter* rep, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Writes "usage: korvind <usage>" and ends the run with status 1.
[[noreturn]] void pm_usage(reporter* rep, const char* usage);

// Writes "korvind: <why>" (what was wrong), "usage: korvind <usage>" and
// "korvind: <more>" (the options usage leaves out), and ends the run with
// status 1.
[[noreturn]] void pm_usage_because(reporter* rep, const char* why, const char* usage,
                                   const char* more);

// Ends the run with the given status. In the fuzz build (KORVIND_NO_EXIT) it
// throws run_ended instead of exiting.
[[noreturn]] void pm_exit(int status);

// Draws "korvind: <line>" over the current terminal line (carriage return,
// text, erase to the end of the line) without ending it. Only for a terminal:
// the caller checks. The next message or pm_progress_clear() erases it first.
// Silent when rep->quiet.
void pm_progress(reporter* rep, const char* line);

// Erases a line drawn by pm_progress, if one is showing.
void pm_progress_clear(reporter* rep);

}  // namespace korvind

#endif
