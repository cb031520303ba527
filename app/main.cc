#include <csignal>
#include <cstdio>

#include "app/run_driver.h"

namespace {

volatile std::sig_atomic_t stop_signal = 0;

extern "C" void note_signal(int signal_number) { stop_signal = signal_number; }

// Without SA_RESTART, so that a read waiting for the next frame of a camera
// returns at once and the run can end what it has finished.
void watch(int signal_number) {
  struct sigaction action = {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  watch(SIGINT);
  watch(SIGTERM);
  korvind::run_io io;
  io.in = stdin;
  io.out = stdout;
  io.err = stderr;
  io.stop_signal = &stop_signal;
  const int status = korvind::run_korvind(argc, argv, io);
  if (stop_signal != 0) {
    // Ends as the signal would have ended it, so that a shell or a job
    // runner sees what stopped it.
    std::signal(stop_signal, SIG_DFL);
    std::raise(stop_signal);
  }
  return status;
}
