#include <cstdio>

#include "app/run_driver.h"

int main(int argc, char** argv) {
  korvind::run_io io;
  io.in = stdin;
  io.out = stdout;
  io.err = stderr;
  return korvind::run_korvind(argc, argv, io);
}
