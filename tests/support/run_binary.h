#ifndef KORVIND_TESTS_SUPPORT_RUN_BINARY_H
#define KORVIND_TESTS_SUPPORT_RUN_BINARY_H

#include <cstddef>
#include <string>
#include <vector>

namespace korvind {

struct run_result {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
  // With run_options::hold_input_milliseconds: the bytes of out that had
  // arrived when standard input was closed.
  std::size_t out_before_input_end = 0;
};

// Runs the built korvind with args, standard input read from a file holding
// input, and standard output sent to stdout_path (a temporary file when empty).
run_result run_program(const std::vector<std::string>& args, const std::string& input,
                       const std::string& stdout_path = "");

// Where standard output goes in run_program_with.
enum class output_to { file, closed, pipe, terminal };

struct run_options {
  std::vector<std::string> args;
  std::string input;
  output_to out = output_to::file;
  // pipe: the reader takes this many bytes (or all, if the run ends first),
  // then closes its end while korvind may still be writing.
  std::size_t pipe_read_limit = 0;
  // Start korvind with SIGPIPE ignored, as some shells and services do.
  bool ignore_sigpipe = false;
  // Above 0: standard input is a pipe fed one byte at a time, this many
  // microseconds apart, instead of a file.
  int dribble_microseconds = 0;
  // Above 0: standard input is a pipe that stays open after the input, for
  // this long or until standard output (a pipe) has brought pipe_read_limit
  // bytes, as a camera's stream stays open between frames.
  int hold_input_milliseconds = 0;
  // Above 0: korvind is sent signal_number this long after it starts.
  int signal_after_milliseconds = 0;
  int signal_number = 0;
};

// run_program with standard input and output set up as options say. The
// child always starts with SIGPIPE at its default unless told otherwise.
run_result run_program_with(const run_options& options);

// A fresh file in the test's temporary directory holding bytes.
std::string write_temp_file(const std::string& name, const std::string& bytes);

}  // namespace korvind

#endif
