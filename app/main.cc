#include "app/run_driver.h"

int main(int argc, char** argv) { korvind::run_korvind(argc, argv, korvind::half_engine::fast); }
