// korvind with the plain reference solve: the baseline for the whole-run
// benchmark. Same command line, same bytes, one thread.
#include "app/run_driver.h"

int main(int argc, char** argv) {
  korvind::run_korvind(argc, argv, korvind::half_engine::reference);
}
