#ifndef KORVIND_IMAGELIB_REPORT_H
#define KORVIND_IMAGELIB_REPORT_H

// Messages, the usage report and fatal errors. This is the only code that writes
// to standard error or ends the process: everything else reports through it.
// Every line goes to standard error as "korvind: <text>".

namespace korvind {

// Set by the fuzz build, where ending the run must return to the fuzzer.
struct run_ended {
  int status;
};

// One diagnostic line, printf-formatted, no line end in the format. Silent
// after pm_set_quiet(true).
void pm_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes "korvind: <message>" and ends the run with status 1. Standard output
// is flushed first, so every row already written reaches the reader.
[[noreturn]] void pm_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes "usage: korvind <usage>" and ends the run with status 1.
[[noreturn]] void pm_usage(const char* usage);

// Ends the run with the given status after flushing standard output. In the
// fuzz build (KORVIND_NO_EXIT) it throws run_ended instead of exiting.
[[noreturn]] void pm_exit(int status);

void pm_set_quiet(bool quiet);

// Standard output is closed: pm_error must no longer flush it.
void pm_forget_stdout();

// Draws "korvind: <line>" over the current terminal line (carriage return,
// text, erase to the end of the line) without ending it. Only for a terminal:
// the caller checks. The next message or pm_progress_clear() erases it first.
// Silent after pm_set_quiet(true).
void pm_progress(const char* line);

// Erases a line drawn by pm_progress, if one is showing.
void pm_progress_clear();

}  // namespace korvind

#endif
