#ifndef KORVIND_TESTS_SUPPORT_RUN_BINARY_H
#define KORVIND_TESTS_SUPPORT_RUN_BINARY_H

#include <string>
#include <vector>

namespace korvind {

struct run_result {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Runs the built korvind with args, standard input read from a file holding
// input, and standard output sent to stdout_path (a temporary file when empty).
run_result run_program(const std::vector<std::string>& args, const std::string& input,
                       const std::string& stdout_path = "");

// A fresh file in the test's temporary directory holding bytes.
std::string write_temp_file(const std::string& name, const std::string& bytes);

}  // namespace korvind

#endif
