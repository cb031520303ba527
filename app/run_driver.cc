#include "app/run_driver.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/machine.h"
#include "app/progress.h"
#include "app/rows_ahead.h"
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
#include "inversion/find_axis.h"

namespace korvind {

namespace {

// What a run keeps from one image of the input to the next.
struct run_state {
  reporter rep;
  run_settings settings;
  machine_limits machine;
  solver_kind solver = solver_kind::fast;
  pgm_reader reader;
  pgm_writer writer;
  float_writer floats;  // the writer of -format npy and tiff
  run_buffers buffers;
  progress_meter meter;
  image_tally tally;
  pgm_header last_header;
  // With -axis auto: the axes found, one per image width met, and the rows
  // read ahead to find the latest.
  std::vector<found_axis> axes;
  rows_ahead ahead;
  // Declared after the buffers, so that should a report unwind the run, the
  // workers stop before the memory they use goes.
  worker_pool pool;
};

// The axis of image n for -axis auto: the one found on the first image of
// its width, or found now from its leading rows, which are then in
// run->ahead. Without a usable axis the run ends, with nothing of the image
// written.
const found_axis& axis_from_image(run_state* run, const pgm_header& header, int image,
                                  bool* read_ahead) {
  *read_ahead = false;
  for (const found_axis& a : run->axes)
    if (a.cols == header.cols) return a;
  read_rows_ahead(&run->rep, &run->reader, header, &run->ahead);
  *read_ahead = true;
  found_axis found;
  found.cols = header.cols;
  found.image = image;
  found.finding = find_axis(run->ahead.samples.get(), run->ahead.count, header.cols,
                            header.maxval);
  const std::string label = image_prefix(image, ": ");
  if (!found.finding.found) {
    // A row that could not be read is the cause to tell, when it left too
    // few rows to find the axis from.
    if (run->ahead.failed)
      pm_error(&run->rep, "%srow %d of %d: %s", image_prefix(image, ", ").c_str(),
               run->ahead.count + 1, header.rows, run->ahead.why.c_str());
    pm_error(&run->rep, "%scannot find the axis: %s; give it with -axis N", label.c_str(),
             found.finding.why.c_str());
  }
  warn_about_axis(&run->rep, found, run->settings.verbose);
  run->axes.push_back(found);
  return run->axes.back();
}

// Image n of the input, its header read: plan, header out, report, tables,
// rows. A failure is reported with the image named when the run reads them
// all, and ends the run; the images before it are out by then.
void invert_image(run_state* run, const pgm_header& header, int n) {
  reporter* rep = &run->rep;
  const int image = run->settings.all_images ? n : 0;
  const std::string label = image_prefix(image, ": ");
  run->reader.rows_left = header.rows;
  run_settings settings = run->settings;
  const found_axis* found = nullptr;
  bool read_ahead = false;
  if (settings.axis_auto) {
    found = &axis_from_image(run, header, image, &read_ahead);
    settings.axis = found->finding.axis;
  }
  run_plan plan;
  std::string why;
  // Checked before any output of the image, so a wrong axis writes none.
  if (!make_run_plan(header, settings, run->solver, run->machine, &plan, &why))
    pm_error(rep, "%s%s", label.c_str(), why.c_str());
  if (settings.format == output_format::pgm) {
    pgm_writepgminit(rep, &run->writer, header);
  } else if (!begin_float_image(&run->floats, header, &why)) {
    pm_error(rep, "%s%s", label.c_str(), why.c_str());
  }
  if (settings.verbose && (n == 1 || !same_header(header, run->last_header)))
    print_run_report(rep, settings, plan, image, found);
  run->last_header = header;
  // Linux grants more memory than it has and kills the process when the pages
  // are touched, so a run beyond the physical memory is refused up front.
  if (!plan.fits)
    pm_error(rep,
             "%sout of memory: the tables and rows need %.1f GiB, more than this machine's %.1f GiB",
             label.c_str(), plan.bytes / 1073741824.0, run->machine.memory_bytes / 1073741824.0);
  prepare_buffers(rep, plan, &run->buffers);
  run->reader.batch_rows = plan.window_rows;
  start_image(&run->meter, header.rows);
  const std::uint64_t clipped_before = run->writer.clipped;
  row_pass pass = row_pass_for(plan, run->buffers);
  if (read_ahead) pass.ahead = &run->ahead;
  if (settings.format != output_format::pgm) pass.values_out = &run->floats;
  run_rows(pass, image, &run->pool, &run->reader, &run->writer, rep, &run->meter);
  count_image(&run->tally, run->writer.clipped > clipped_before);
}

}  // namespace

int run_korvind(int argc, char** argv, const run_io& io, solver_kind solver) {
  run_state run;
  reporter* rep = &run.rep;
  rep->err = io.err;
  const startup_options startup = take_startup_options(&argc, argv);
  rep->quiet = startup.quiet;
  if (startup.version) {
    pm_message(rep, "%s", version_text);
    return 0;
  }
  run_settings& settings = run.settings;
  parse_command_line(rep, argc, argv, io.in, &settings);
  warn_about_scaling(rep, settings);
  run.machine = read_machine_limits();
  run.solver = solver;
  run.reader.in = settings.input;
  run.writer.out = io.out;
  run.floats.out = io.out;
  run.floats.format = settings.format;
  if (settings.format != output_format::pgm) rep->floats = &run.floats;
  rep->out = io.out;
  run.meter = start_progress(rep, settings.verbose && isatty(fileno(io.err)) == 1,
                             settings.all_images);

  // The first image, and with -all every one after it until the input ends.
  for (int n = 1;; ++n) {
    pgm_header header;
    std::string why;
    if (!read_pgm_header(settings.input, &header, &why))
      pm_error(rep, "%sbad PGM header: %s", image_prefix(settings.all_images ? n : 0, ": ").c_str(),
               why.c_str());
    invert_image(&run, header, n);
    if (!settings.all_images) break;
    // Each image reaches the reader whole before the next one is waited for,
    // which may be long: a camera's next frame.
    if (std::fflush(io.out) != 0)
      pm_error(rep, "cannot write the output image: %s", std::strerror(errno));
    if (!another_pgm_image(settings.input)) break;
  }
  end_progress(&run.meter);
  stop_pool(&run.pool);
  std::string why;
  if (!end_float_stream(&run.floats, &why)) pm_error(rep, "%s", why.c_str());

  if (settings.input != io.in) pm_close(rep, settings.input);
  pm_close(rep, io.out);
  tell_clipped_samples(rep, run.writer, run.tally, settings.all_images, settings.input_name);
  return 0;
}

}  // namespace korvind
