#include "app/run_driver.h"

#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/float_rows.h"
#include "app/help_text.h"
#include "app/input_rows.h"
#include "app/pgm_rows.h"
#include "app/progress.h"
#include "app/report.h"
#include "app/run_report.h"
#include "app/run_settings.h"
#include "app/side_outputs.h"
#include "app/distributions_file.h"
#include "app/version.h"
#include "axis/find_axis.h"
#include "engine/engine_access.h"
#include "imagelib/float_write.h"
#include "imagelib/image_read.h"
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
  image_reader reader;  // of the input, whatever its format
  pgm_writer writer;
  float_writer floats;  // the writer of -format npy and tiff
  side_outputs sides;   // files beside standard output
  // -distributions: the image's values and sigmas, and the plan of the
  // last size and centre.
  std::vector<float> kept_values, kept_sigma;
  distribution_plan distributions;
  progress_meter meter;
  image_tally tally;
  pgm_header last_header;
  // With -axis auto: the axes found, one per image width met.
  std::vector<found_axis> axes;
  const volatile std::sig_atomic_t* stop_signal = nullptr;
};

int signal_caught(const run_state& run) {
  return run.stop_signal != nullptr ? static_cast<int>(*run.stop_signal) : 0;
}

// Ends a run that SIGINT or SIGTERM stopped: the images finished stay as
// they are (a TIFF stream gets its last directory, an image cut short is
// ended as a failure ends it), and the status is the signal's.
[[noreturn]] void stop_for_signal(const run_state& run) {
  const int signal_number = signal_caught(run);
  const char* name = signal_number == SIGINT ? "SIGINT" : "SIGTERM";
  const int done = run.tally.images;
  std::string text = "korvind: interrupted by " + std::string(name);
  if (run.settings.all_images)
    text += " after " + std::to_string(done) + (done == 1 ? " complete image" : " complete images");
  else if (done == 0)
    text += " before the image was complete";
  throw run_ended{128 + signal_number, text + "\n"};
}

// The engine's settings for an image of this width: with -axis auto, the
// axis found on the first image of its width, or, on the first, found now.
settings engine_settings(const run_state& run, int cols, const found_axis** found) {
  settings s = run.settings.engine;
  *found = nullptr;
  if (s.axis_auto) {
    for (const found_axis& a : run.axes)
      if (a.cols == cols) *found = &a;
    s.axis_auto = *found == nullptr;
    if (*found != nullptr) s.axis = (*found)->axis;
  }
  return s;
}

// The header of image n's output: its size, and for the PGM output a
// maxval, the input's (PGM), or its type's largest up to PGM's 65535. Float
// samples cannot become PGM samples, which are whole numbers: refused.
pgm_header output_header(run_state* run, const image_header& input, int image) {
  pgm_header header;
  header.cols = input.cols;
  header.rows = input.rows;
  header.format = pgm_raw;
  header.maxval = input.format == image_format::pgm ? input.maxval
                                                    : std::min(input.maxval, gray{65535});
  if (run->settings.format == output_format::pgm && input.maxval == 0) {
    pm_error(&run->rep, "%sfloat samples cannot be written as PGM samples, which are whole numbers: "
                   "give -format npy or -format tiff",
             image_prefix(image, ": ").c_str());
  }
  return header;
}

// -sigma with settings that cannot give it: the usage report, before anything.
void check_sigma_settings(reporter* rep, const run_settings& settings) {
  const char* why = nullptr;
  if (settings.engine.noise == noise_model::none)
    why = "'-sigma' needs a noise model: give -noise poisson (and -gain G) or -noise S";
  else if (settings.engine.peel == peel_choice::zero)
    why = "'-sigma' needs the linear peel: the zero peel's estimate is not linear in the pixels";
  if (why != nullptr) pm_usage_because(rep, why, usage_text, more_options_text);
}

// Options that change nothing without the one they serve: said once.
void warn_about_unused(reporter* rep, const run_settings& s) {
  const bool noise_used = s.sigma_name != nullptr || s.distributions_name != nullptr;
  if (s.engine.noise != noise_model::none && !noise_used)
    pm_message(rep, "-noise has no effect without -sigma or -distributions");
  if (s.engine.gain != 1.0 && s.engine.noise != noise_model::poisson)
    pm_message(rep, "-gain has no effect without -noise poisson");
  if (s.row_given && s.distributions_name == nullptr)
    pm_message(rep, "-row has no effect without -distributions");
}

// Writes the distributions of image n's values (kept as they were written)
// about the axis used, to its file.
void write_distributions(run_state* run, const pgm_header& header, const result& r, int image) {
  distribution_settings d;
  d.axis = r.axis;
  d.row = run->settings.row;
  const distribution_plan& p = run->distributions;
  if (!run->settings.row_given) {
    // The slice is symmetric top to bottom about its centre row too: found
    // on the first image of each size and kept, as -axis auto keeps the
    // axis of each width, so that a stream's rings are measured alike.
    if (p.rows == header.rows && p.cols == header.cols) {
      d.row = p.settings.row;
    } else {
      const axis_finding row = find_mirror_row(image_in{run->kept_values.data(), sample_type::f32,
                                                        header.cols, header.rows, 0});
      if (!row.found)
        pm_error(&run->rep, "%scannot find the centre row: %s; give it with -row R",
                 image_prefix(image, ": ").c_str(), row.why.c_str());
      d.row = row.axis;
    }
  }
  if (p.rows != header.rows || p.cols != header.cols || p.settings.axis != d.axis ||
      p.settings.row != d.row) {
    const distribution_fault f = plan_distributions(header.rows, header.cols, d, &run->distributions);
    if (f)
      pm_error(&run->rep, "%scannot measure the distributions: %s",
               image_prefix(image, ": ").c_str(), f.message.c_str());
  }
  std::string why;
  const std::string name = distributions_name(run->sides.distributions, image);
  // The name as given was checked with the other side files; a numbered one
  // is known only now.
  if (image > 0) {
    if (const char* taken = open_file_named(run->sides, run->settings.input, run->writer.out, name))
      pm_error(&run->rep, "%s'-distributions' would write '%s', which is %s: give -distributions "
                          "another name",
               image_prefix(image, ": ").c_str(), name.c_str(), taken);
  }
  if (!write_distributions_csv(name, run->distributions, run->kept_values.data(),
                               run->kept_sigma.empty() ? nullptr : run->kept_sigma.data(), &why))
    pm_error(&run->rep, "%s%s", image_prefix(image, ": ").c_str(), why.c_str());
}

// Image n of the input, its header read: header out, report, rows. A failure
// is reported with the image named when the run reads them all, and ends
// the run; the images before it are out by then.
void invert_image(run_state* run, const image_header& input, int n) {
  reporter* rep = &run->rep;
  const int image = run->settings.all_images ? n : 0;
  const pgm_header header = output_header(run, input, image);
  const found_axis* found = nullptr;
  const settings s = engine_settings(*run, header.cols, &found);
  fault planned;
  const image_plan_summary plan = run->inverter.plan(s, header.cols, header.rows, &planned);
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
    } else if (!begin_float_image(&run->floats, header, &error.message) ||
               (run->sides.sigma.name != nullptr &&
                !begin_float_image(&run->sides.sigma.writer, header, &error.message)) ||
               (run->sides.residual.name != nullptr &&
                !begin_float_image(&run->sides.residual.writer, header, &error.message))) {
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
    warn_about_axis(rep, told, image);
  };
  hooks.cancel = [run] { return signal_caught(*run) != 0; };
  input_row_source source(&run->reader, input);
  pgm_row_sink samples(&run->writer, header, &run->meter, begin);
  value_sides sides;
  if (run->sides.sigma.name != nullptr) sides.sigma = &run->sides.sigma.writer;
  if (run->sides.residual.name != nullptr) sides.residual = &run->sides.residual.writer;
  if (run->sides.distributions != nullptr) {
    const std::size_t pixels = static_cast<std::size_t>(header.cols) * static_cast<std::size_t>(header.rows);
    run->kept_values.assign(pixels, 0.0f);
    sides.kept_values = &run->kept_values;
    if (s.noise != noise_model::none) {
      run->kept_sigma.assign(pixels, 0.0f);
      sides.kept_sigma = &run->kept_sigma;
    }
  }
  value_row_sink values(&run->floats, sides, header, &run->meter, begin);
  row_sink& sink = run->settings.format == output_format::pgm ? static_cast<row_sink&>(samples)
                                                              : values;
  const result r = run->inverter.invert(s, header.cols, header.rows, source, sink, hooks);
  if (r.error) {
    // A read that a signal cut short fails too: the signal is the cause.
    if (signal_caught(*run) != 0) stop_for_signal(*run);
    const fault& f = r.error;
    const std::string label = f.place == fault_place::row     ? image_prefix(image, ", ")
                              : f.place == fault_place::image ? image_prefix(image, ": ")
                                                              : "";
    pm_error(rep, "%s%s", label.c_str(), fault_text(f).c_str());
  }
  count_image(&run->tally, r, header.maxval, s.factor);
  if (run->sides.distributions != nullptr) write_distributions(run, header, r, image);
  if (run->settings.verbose && r.zeroed > 0)
    pm_message(rep, "%s  zero peel: %lld ring values came out negative and were set to 0",
               image_prefix(image, ": ").c_str(), static_cast<long long>(r.zeroed));
}

int run(run_state* run, int argc, char** argv, const run_io& io) {
  reporter* rep = &run->rep;
  const startup_options startup = take_startup_options(&argc, argv);
  rep->quiet = startup.quiet;
  if (startup.version) {
    pm_message(rep, "%s", version_text);
    pm_message(rep, "%s", version());
    return 0;
  }
  run_settings& settings = run->settings;
  parse_command_line(rep, argc, argv, io.in, &settings);
  const bool samples = settings.format == output_format::pgm;
  std::vector<note> notes;
  const fault refused = check_settings(settings.engine, samples, &notes);
  if (refused) refuse_setting(rep, refused, settings.engine);
  for (const note& n : notes) warn_about_scaling(rep, n, samples);
  if (isatty(fileno(io.out)) == 1)
    pm_error(rep, "will not write a binary image to a terminal: redirect standard output to a "
                  "file or a pipe (korvind in.pgm > out.pgm)");
  if (settings.sigma_name != nullptr) check_sigma_settings(rep, settings);
  warn_about_unused(rep, settings);
  open_side_outputs(rep, settings, settings.input, io.out, &run->sides);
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
    image_header header;
    if (signal_caught(*run) != 0) stop_for_signal(*run);
    if (!read_image_header(&run->reader, &header, &why)) {
      if (signal_caught(*run) != 0) stop_for_signal(*run);
      pm_error(rep, "%s%s", image_prefix(settings.all_images ? n : 0, ": ").c_str(), why.c_str());
    }
    invert_image(run, header, n);
    if (!settings.all_images) break;
    // Each image reaches the reader whole before the next one is waited for,
    // which may be long: a camera's next frame.
    if (!flush_output(io.out, &why)) pm_error(rep, "%s", why.c_str());
    if (!another_image(&run->reader)) break;
  }
  if (signal_caught(*run) != 0) stop_for_signal(*run);
  end_progress(&run->meter);
  if (!end_float_stream(&run->floats, &why) || !close_side_outputs(&run->sides, &why))
    pm_error(rep, "%s", why.c_str());

  if (settings.input != io.in) std::fclose(settings.input);
  if (!flush_output(io.out, &why)) pm_error(rep, "%s", why.c_str());
  rep->out = nullptr;
  if (!close_stream(io.out, &why)) pm_error(rep, "%s", why.c_str());
  tell_clipped_samples(rep, run->tally, settings.all_images, settings.input_name);
  return 0;
}

}  // namespace

int run_korvind(int argc, char** argv, const run_io& io, solver_kind solver) {
  run_state state;
  state.rep.err = io.err;
  state.stop_signal = io.stop_signal;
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
