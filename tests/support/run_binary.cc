/*
 * Runs the program at KORVIND_BINARY as a child process and returns its exit status and what it
 * wrote to standard output and standard error. Both entry points make temporary files for the
 * streams, fork, put descriptors 0 to 2 in place, exec, wait, then read the files back and remove
 * them. run_program_with can swap the files for pipes or a pseudo-terminal; a feeder thread then
 * writes the input while the calling thread drains the output, and the two share a count of bytes
 * read. Names and argument arrays are built before the fork, which leaves the child little but
 * system calls.
 */
#include "tests/support/run_binary.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace korvind {

namespace {

// An empty TMPDIR counts as unset, since paths built from it would otherwise start at the root
// directory.
std::string temp_dir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

std::string write_temp_file(const std::string& name, const std::string& bytes) {
  // The process id keeps test processes running side by side apart. Within one process the name
  // must differ, or the earlier file is truncated.
  const std::string path =
      temp_dir() + "/korvind_test_" + std::to_string(getpid()) + "_" + name;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
  return path;
}

run_result run_program(const std::vector<std::string>& args, const std::string& input,
                       const std::string& stdout_path) {
  static int serial = 0;
  const std::string tag = std::to_string(++serial);
  const std::string in_path = write_temp_file("in" + tag, input);
  // The child opens its output without O_CREAT, so the file has to exist by then; a stdout_path
  // from the caller must exist already.
  const std::string out_path =
      stdout_path.empty() ? write_temp_file("out" + tag, "") : stdout_path;
  const std::string err_path = write_temp_file("err" + tag, "");

  // execv wants mutable, null-terminated pointers. These point into program and copies, so neither
  // string storage may change or go away before the exec.
  std::vector<char*> argv;
  std::string program = KORVIND_BINARY;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  run_result result;
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(in_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_TRUNC);
    const int err = open(err_path.c_str(), O_WRONLY | O_TRUNC);
    // 126 means a stream could not be opened, 127 that the exec failed. _exit skips the exit
    // handlers and stdio buffers inherited from the test process.
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Devices are not read back: /dev/full, for one, yields zeros without end. out stays empty for
  // them.
  if (out_path.rfind("/dev/", 0) != 0) result.out = read_file(out_path);
  result.err = read_file(err_path);
  std::remove(in_path.c_str());
  if (stdout_path.empty()) std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return result;
}

run_result run_program_with(const run_options& options) {
  static int serial = 0;
  // The "w" keeps these names apart from those of run_program, which has its own counter.
  const std::string tag = "w" + std::to_string(++serial);
  const bool dribble = options.dribble_microseconds > 0;
  const bool hold = options.hold_input_milliseconds > 0;
  const bool piped_in = dribble || hold;
  const std::string in_path = write_temp_file("in" + tag, piped_in ? "" : options.input);
  const std::string out_path = write_temp_file("out" + tag, "");
  const std::string err_path = write_temp_file("err" + tag, "");
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  if (piped_in && pipe(in_pipe) != 0) return {};
  if (options.out == output_to::pipe && pipe(out_pipe) != 0) return {};
  // A pseudo-terminal stands for a user's terminal.
  int terminal = -1;
  std::string terminal_name;
  if (options.out == output_to::terminal) {
    terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) return {};
    terminal_name = ptsname(terminal);
  }

  std::vector<char*> argv;
  std::string program = KORVIND_BINARY;
  argv.push_back(program.data());
  std::vector<std::string> copies = options.args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const int in = piped_in ? in_pipe[0] : open(in_path.c_str(), O_RDONLY);
    const int err = open(err_path.c_str(), O_WRONLY | O_TRUNC);
    int out = -1;
    if (options.out == output_to::file) out = open(out_path.c_str(), O_WRONLY | O_TRUNC);
    if (options.out == output_to::pipe) out = out_pipe[1];
    if (options.out == output_to::terminal) out = open(terminal_name.c_str(), O_WRONLY | O_NOCTTY);
    if (in < 0 || err < 0 || (options.out != output_to::closed && out < 0)) _exit(126);
    dup2(in, 0);
    dup2(err, 2);
    if (options.out == output_to::closed) {
      close(1);
    } else {
      dup2(out, 1);
    }
    // A child holding the write end of its own input pipe would never see end of input, and one
    // holding the read end of its output pipe would get no SIGPIPE. The test skips unused -1
    // entries and the streams just set.
    for (int fd : {in, err, out, in_pipe[1], out_pipe[0], out_pipe[1], terminal})
      if (fd > 2) close(fd);
    // An ignored signal stays ignored across exec, and the feeder below ignores SIGPIPE for the
    // whole test process, so later children would inherit that.
    signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    execv(argv[0], argv.data());
    _exit(127);
  }
  run_result result;
  std::thread signaller;
  if (options.signal_after_milliseconds > 0)
    signaller = std::thread([&options, pid] {
      std::this_thread::sleep_for(std::chrono::milliseconds(options.signal_after_milliseconds));
      kill(pid, options.signal_number);
    });
  std::thread feeder;
  std::atomic<std::size_t> read_so_far{0};
  std::size_t read_at_input_end = 0;
  if (piped_in) {
    close(in_pipe[0]);
    feeder = std::thread([&options, &read_so_far, &read_at_input_end, fd = in_pipe[1]] {
      // The test process must outlive a child that stops reading.
      signal(SIGPIPE, SIG_IGN);
      // Held input without dribble goes out in one write. Empty input makes the step 0, but then
      // the loop body does not run.
      const std::size_t step = options.dribble_microseconds > 0 ? 1 : options.input.size();
      for (std::size_t at = 0; at < options.input.size(); at += step) {
        const std::size_t n = std::min(step, options.input.size() - at);
        if (write(fd, options.input.data() + at, n) != static_cast<ssize_t>(n)) break;
        if (options.dribble_microseconds > 0)
          usleep(static_cast<useconds_t>(options.dribble_microseconds));
      }
      const auto end = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(options.hold_input_milliseconds);
      while (read_so_far.load() < options.pipe_read_limit && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Taken before the close, so it counts only output that arrived while the child's input was
      // still open.
      read_at_input_end = read_so_far.load();
      close(fd);
    });
  }
  if (options.out == output_to::pipe) {
    // While this copy of the write end is open, read would not report end of file after the child
    // exits.
    close(out_pipe[1]);
    char buffer[4096];
    while (result.out.size() < options.pipe_read_limit) {
      // The last read is trimmed to the limit: with 5000 and a full first buffer of 4096, it asks
      // for 904.
      const std::size_t want = std::min(sizeof buffer, options.pipe_read_limit - result.out.size());
      const ssize_t n = read(out_pipe[0], buffer, want);
      if (n <= 0) break;
      result.out.append(buffer, static_cast<std::size_t>(n));
      read_so_far.store(result.out.size());
    }
    close(out_pipe[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // read_at_input_end is a plain variable written by the feeder, so it may be read only after this
  // join.
  if (feeder.joinable()) feeder.join();
  if (signaller.joinable()) signaller.join();
  if (terminal >= 0) {
    // Whatever reached the terminal, read without waiting.
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    ssize_t n;
    while ((n = read(terminal, buffer, sizeof buffer)) > 0)
      result.out.append(buffer, static_cast<std::size_t>(n));
    close(terminal);
  }
  result.out_before_input_end = read_at_input_end;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (options.out == output_to::file) result.out = read_file(out_path);
  result.err = read_file(err_path);
  std::remove(in_path.c_str());
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return result;
}

}  // namespace korvind
