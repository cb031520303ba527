#include "app/run_driver.h"

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/float_rows.h"
#include "app/pgm_rows.h"
#include "app/progress.h"
#include "app/report.h"
#include "app/run_report.h"
#include "app/run_settings.h"
#include "app/version.h"
#include "engine/engine_access.h"
#include "imagelib/float_write.h"
#include "imagelib/pgm.h"
#include "imagelib/streams.h"
#include "korvind/korvind.h"

namespace korvind {

namespace {

// What a run keeps from one image of the input to the next.
struct run_state {
  reporter rep;
  run_settings settings;
  engine inverter;  // threads, tables and buffers for every image
  pgm_reader reader;
  pgm_writer writer;
  float_writer floats;  // the writer of -format npy and tiff
  progress_meter meter;
  image_tally tally;
  pgm_header last_header;
  // With -axis auto: the axes found, one per image width met.
  std::vector<found_axis> axes;
};

// The engine's settings for an image of this width: with -axis auto, the
// axis found on the first image of its width, or, on the first, found now.
settings engine_settings(const run_state& run, int cols, const found_axis** found) {
  const run_settings& rs = run.settings;
  settings s;
  s.axis = rs.axis;
  s.pixsize = rs.pixsize;
  s.factor = rs.factor;
  s.side = !rs.right_on ? sides::left : !rs.left_on ? sides::right : sides::both;
  s.threads = rs.threads;
  s.linear = rs.linear;
  *found = nullptr;
  if (rs.axis_auto) {
    for (const found_axis& a : run.axes)
      if (a.cols == cols) *found = &a;
    s.axis_auto = *found == nullptr;
    if (*found != nullptr) s.axis = (*found)->axis;
  }
  return s;
}

// Image n of the input, its header read: header out, report, rows. A failure
// is reported with the image named when the run reads them all, and ends
// the run; the images before it are out by then.
void invert_image(run_state* run, const pgm_header& header, int n) {
  reporter* rep = &run->rep;
  const int image = run->settings.all_images ? n : 0;
  const found_axis* found = nullptr;
  const settings s = engine_settings(*run, header.cols, &found);
  fault planned;
  const image_plan_summary plan = run->inverter.plan(s, header.cols, header.rows, &planned);
  run->reader.rows_left = header.rows;
  run->reader.batch_rows = plan.window_rows;

  // Once the axis is settled, and before anything of the image is checked
  // further: the header and the report.
  auto begin = [&](const result& settled) {
    if (settled.finding.found) {
      run->axes.push_back(found_axis{header.cols, image, settled.finding, settled.axis});
      found = &run->axes.back();
    }
    fault error;
    if (run->settings.format == output_format::pgm) {
      if (!write_pgm_header(&run->writer, header, &error.message)) {
        error.kind = fault_kind::output;
        error.place = fault_place::run;
        return error;
      }
    } else if (!begin_float_image(&run->floats, header, &error.message)) {
      error.kind = fault_kind::output;
      error.place = fault_place::image;
      return error;
    }
    if (run->settings.verbose && (n == 1 || !same_header(header, run->last_header)))
      print_run_report(rep, run->settings, header, settled, image, found);
    run->last_header = header;
    start_image(&run->meter, header.rows);
    return error;
  };
  call_hooks hooks;
  hooks.on_note = [&](const note& told) {
    warn_about_axis(rep, told, image, run->settings.verbose);
  };
  pgm_row_source source(&run->reader, header);
  pgm_row_sink samples(&run->writer, header, &run->meter, begin);
  value_row_sink values(&run->floats, header, &run->meter, begin);
  row_sink& sink = run->settings.format == output_format::pgm ? static_cast<row_sink&>(samples)
                                                              : values;
  const std::uint64_t clipped_before = run->writer.clipped;
  const result r = run->inverter.invert(s, header.cols, header.rows, source, sink, hooks);
  if (r.error) {
    const fault& f = r.error;
    const std::string label = f.place == fault_place::row     ? image_prefix(image, ", ")
                              : f.place == fault_place::image ? image_prefix(image, ": ")
                                                              : "";
    pm_error(rep, "%s%s", label.c_str(), f.message.c_str());
  }
  count_image(&run->tally, run->writer.clipped > clipped_before);
}

int run(run_state* run, int argc, char** argv, const run_io& io) {
  reporter* rep = &run->rep;
  const startup_options startup = take_startup_options(&argc, argv);
  rep->quiet = startup.quiet;
  if (startup.version) {
    pm_message(rep, "%s", version_text);
    return 0;
  }
  run_settings& settings = run->settings;
  parse_command_line(rep, argc, argv, io.in, &settings);
  warn_about_scaling(rep, settings);
  run->reader.in = settings.input;
  run->writer.out = io.out;
  run->floats.out = io.out;
  run->floats.format = settings.format;
  if (settings.format != output_format::pgm) rep->floats = &run->floats;
  rep->out = io.out;
  run->meter = start_progress(rep, settings.verbose && isatty(fileno(io.err)) == 1,
                              settings.all_images);

  // The first image, and with -all every one after it until the input ends.
  std::string why;
  for (int n = 1;; ++n) {
    pgm_header header;
    if (!read_pgm_header(settings.input, &header, &why))
      pm_error(rep, "%sbad PGM header: %s", image_prefix(settings.all_images ? n : 0, ": ").c_str(),
               why.c_str());
    invert_image(run, header, n);
    if (!settings.all_images) break;
    // Each image reaches the reader whole before the next one is waited for,
    // which may be long: a camera's next frame.
    if (!flush_output(io.out, &why)) pm_error(rep, "%s", why.c_str());
    if (!another_pgm_image(settings.input)) break;
  }
  end_progress(&run->meter);
  if (!end_float_stream(&run->floats, &why)) pm_error(rep, "%s", why.c_str());

  if (settings.input != io.in) std::fclose(settings.input);
  if (!flush_output(io.out, &why)) pm_error(rep, "%s", why.c_str());
  rep->out = nullptr;
  if (!close_stream(io.out, &why)) pm_error(rep, "%s", why.c_str());
  tell_clipped_samples(rep, run->writer, run->tally, settings.all_images, settings.input_name);
  return 0;
}

}  // namespace

int run_korvind(int argc, char** argv, const run_io& io, solver_kind solver) {
  run_state state;
  state.rep.err = io.err;
  engine_access::set_solver(state.inverter, solver);
  // The one place a run ends early: the report is written once, here.
  try {
    return run(&state, argc, argv, io);
  } catch (const run_ended& end) {
    end_run(&state.rep, end);
    return end.status;
  }
}

}  // namespace korvind
