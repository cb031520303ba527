#ifndef KORVIND_TESTS_SUPPORT_COMMAND_OUTPUT_H
#define KORVIND_TESTS_SUPPORT_COMMAND_OUTPUT_H

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace korvind {

// What a shell command writes to standard output; *status is its exit
// status, or -1 when it could not be run or ended by a signal.
inline std::string command_output(const std::string& command, int* status) {
  std::string out;
  *status = -1;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int ended = pclose(pipe);
  if (ended != -1 && WIFEXITED(ended)) *status = WEXITSTATUS(ended);
  return out;
}

}  // namespace korvind

#endif
