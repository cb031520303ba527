#include "app/run_driver.h"

#include <unistd.h>

#include <string>

#include "app/command_line.h"
#include "app/machine.h"
#include "app/progress.h"
#include "app/row_pipeline.h"
#include "app/run_buffers.h"
#include "app/run_plan.h"
#include "app/run_report.h"
#include "app/run_settings.h"
#include "app/version.h"
#include "app/worker_pool.h"
#include "imagelib/pgm.h"
#include "imagelib/report.h"
#include "imagelib/streams.h"

namespace korvind {

int run_korvind(int argc, char** argv, const run_io& io, solver_kind solver) {
  reporter rep;
  rep.err = io.err;
  const startup_options startup = take_startup_options(&argc, argv);
  rep.quiet = startup.quiet;
  if (startup.version) {
    pm_message(&rep, "%s", version_text);
    return 0;
  }
  run_settings settings;
  parse_command_line(&rep, argc, argv, io.in, &settings);

  pgm_header header;
  pgm_readpgminit(&rep, settings.input, &header);
  const machine_limits machine = read_machine_limits();
  run_plan plan;
  std::string why;
  // Checked before any output, so a wrong axis leaves the output empty.
  if (!make_run_plan(header, settings, solver, machine, &plan, &why))
    pm_error(&rep, "%s", why.c_str());
  rep.out = io.out;
  pgm_writer writer;
  writer.out = io.out;
  pgm_writepgminit(&rep, &writer, header);
  if (settings.verbose) print_run_report(&rep, settings, plan);
  // Linux grants more memory than it has and kills the process when the pages
  // are touched, so a run beyond the physical memory is refused up front.
  if (!plan.fits)
    pm_error(&rep, "out of memory: the tables and rows need %.1f GiB, more than this machine's %.1f GiB",
             plan.bytes / 1073741824.0, machine.memory_bytes / 1073741824.0);

  run_buffers buffers;
  prepare_buffers(&rep, plan, &buffers);
  // Declared after the buffers, so that should a report unwind the run, the
  // workers stop before the memory they use goes.
  worker_pool pool;
  pgm_reader reader;
  reader.in = settings.input;
  reader.batch_rows = plan.window_rows;
  reader.rows_left = header.rows;
  progress_meter meter =
      start_progress(&rep, settings.verbose && isatty(fileno(io.err)) == 1, header.rows);
  run_rows(row_pass_for(plan, buffers), &pool, &reader, &writer, &rep, &meter);
  end_progress(&meter);
  stop_pool(&pool);

  if (settings.input != io.in) pm_close(&rep, settings.input);
  pm_close(&rep, io.out);
  tell_clipped_samples(&rep, writer);
  return 0;
}

}  // namespace korvind
