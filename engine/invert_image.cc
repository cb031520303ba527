/*
 * Carries one image from settings to finished rows. invert_image checks its input and settles axis
 * and background from the leading rows; invert_settled then makes the plan, tells the sink, sizes
 * the engine's memory and runs the row pipeline. One result passes through these steps and gathers
 * what each settles, and a fault in it stops the steps that follow. plan_summary takes the same
 * checks and plan but reads no rows and leaves the engine's state alone.
 */
#include "engine/invert_image.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "engine/leading_rows.h"
#include "engine/faults.h"
#include "engine/image_plan.h"
#include "engine/row_convert.h"
#include "engine/row_pipeline.h"
#include "engine/settings_check.h"
#include "engine/window_job.h"
#include "inversion/noise_table.h"

namespace korvind {

namespace {

// The default serves u32 and also the value types, for which output_for makes no maxval
// comparison.
std::uint32_t type_largest(sample_type type) {
  switch (type) {
    case sample_type::u8: return 255u;
    case sample_type::u16: return 65535u;
    default: return 4294967295u;
  }
}

bool is_values(sample_type type) { return type == sample_type::f32 || type == sample_type::f64; }

// In units of 2^30 bytes with one decimal: 1610612736 bytes give "1.5".
std::string gib(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", bytes / 1073741824.0);
  return text;
}

// Plans the image, or says why its axis cannot be.
fault plan_image(const engine::state& st, const settings& s, int cols, int rows, double axis,
                 double background, const plan_outputs& outputs, image_plan* plan) {
  std::string why;
  // Failure here means the axis lies outside the image, so it is reported under that setting, with
  // the axis handed in, which may be a found one rather than s.axis.
  if (!make_image_plan(s, cols, rows, axis, background, outputs, st.solver, st.machine, plan,
                       &why))
    return bad_setting(setting_name::axis, axis, why);
  return fault{};
}

// Linux grants more memory than it has and kills the process when the pages
// are touched, so an image beyond the physical memory is refused up front.
fault check_fits(const engine::state& st, const image_plan& plan) {
  // Has to come before prepare_memory: when even the smallest tables could not fit, the plan
  // leaves its sizes at 0, and blocks would be sized from those zeros.
  if (!plan.fits)
    return make_fault(fault_kind::out_of_memory, fault_place::image,
                      "out of memory: the tables and rows need " + gib(plan.bytes) +
                          " GiB, more than this machine's " + gib(st.machine.memory_bytes) +
                          " GiB");
  return fault{};
}

// Sizes the engine's memory for plan and builds the tables it lacks. The
// pool's workers get their scratch first, so that they can build.
fault prepare_memory(engine::state* st, const image_plan& plan, int* workers) {
  *workers = 0;
  // The count grow_pool returns decides, not the planned one: negative ends the image as out of
  // memory, and anything above the plan is capped. With 4 planned, 8 becomes 4 and 2 stays 2.
  if (plan.workers > 0) {
    *workers = grow_pool(&st->pool, plan.workers, plan.scratch_doubles);
    if (*workers < 0) return out_of_memory();
    *workers = std::min(*workers, plan.workers);
  }
  // The calling thread's scratch comes first because building the tables uses it; the || skips the
  // build when the scratch could not be had.
  if (!grow_block(&st->scratch, &st->scratch_doubles, plan.scratch_doubles) ||
      !prepare_tables(plan, &st->pool, *workers, st->scratch.get(), &st->tables))
    return out_of_memory();
  // Widened before multiplying, so that the product is not formed in int. 3 windows of 5 planes
  // (rows, residual, two of variances, sigmas) with 262144 floats each make 3932160 floats, 15
  // MiB.
  const std::size_t floats = static_cast<std::size_t>(plan.windows) *
                             static_cast<std::size_t>(plan.plane_floats) *
                             static_cast<std::size_t>(plan.planes);
  if (!grow_block(&st->windows, &st->window_floats, floats)) return out_of_memory();
  return fault{};
}

// What turns the window rows of plan into the sink's output.
fault output_for(const image_plan& plan, const row_sink& sink, row_output* output) {
  output->type = sink.out_type();
  // A maxval of 0 asks for the type's largest, so u8 gets 255; a given 300 for u8 is refused
  // below.
  output->maxval = sink.out_maxval() == 0 ? type_largest(output->type) : sink.out_maxval();
  if (!is_values(output->type) && output->maxval > type_largest(output->type))
    return make_fault(fault_kind::bad_settings, fault_place::image,
                      "maxval " + std::to_string(output->maxval) +
                          " does not fit the output's sample type");
  output->left_weight = plan.left_weight;
  output->right_weight = plan.right_weight;
  output->left_scale = plan.left_scale;
  output->right_scale = plan.right_scale;
  output->layout = row_layout{plan.cols, plan.left_cols, plan.right_cols};
  output->left_on = plan.left_on;
  output->right_on = plan.right_on;
  return fault{};
}

// The inversion of one image whose axis and background are settled.
void invert_settled(engine::state* st, const settings& s, int cols, int rows, double axis,
                    row_source* source, row_sink* sink, const call_hooks& hooks, bool project,
                    result* r) {
  image_plan plan;
  plan_outputs outputs;
  outputs.values = is_values(sink->out_type());
  outputs.residual = sink->wants_residual();
  outputs.sigma = sink->wants_sigma();
  outputs.project = project;
  if (project && (!outputs.values || outputs.residual || outputs.sigma)) {
    r->error = make_fault(fault_kind::bad_settings, fault_place::image,
                          "a projection is written as values (f32, f64), without a residual or "
                          "an uncertainty");
    return;
  }
  r->error = check_uncertainty(s, outputs.values, outputs.sigma);
  if (r->error) return;
  r->error = plan_image(*st, s, cols, rows, axis, r->background, outputs, &plan);
  if (r->error) return;
  // These fields are filled before begin_image because the sink is handed *r there. The peel is
  // taken from the plan, which has decided it even where the settings left it open.
  r->axis = plan.axis;
  r->left_weight = plan.left_weight;
  r->right_weight = plan.right_weight;
  r->peel = plan.peel.peel == peel_kind::linear ? peel_choice::linear : peel_choice::zero;
  row_output output;
  r->error = output_for(plan, *sink, &output);
  if (r->error) return;
  // A projection is in input units: the halves' values go out as they are.
  if (project) output.left_scale = output.right_scale = 1.0;

  // The sink hears of the image before the memory check, so an image can still fail as out of
  // memory after begin_image has succeeded. A fault of the sink's own is kept and skips that
  // check.
  r->error = sink->begin_image(*r);
  if (!r->error) r->error = check_fits(*st, plan);
  if (r->error) return;
  int workers = 0;
  r->error = prepare_memory(st, plan, &workers);
  if (r->error) return;
  // Shared by the tasks through work, hence atomic. Like plan, it lives on this stack frame, so
  // nothing may use it once this function returns.
  std::atomic<std::int64_t> zeroed{0};
  image_work work;
  work.plan = &plan;
  // Looked up by width only after prepare_memory has built the tables; halves of equal width get
  // the same one.
  work.left_table = table_of_width(st->tables, plan.left_width, plan.solver, plan.geom);
  work.right_table = table_of_width(st->tables, plan.right_width, plan.solver, plan.geom);
  work.zeroed = &zeroed;
  if (plan.sigma) {
    work.left_noise = noise_table_of_width(st->tables, plan.left_width, plan.solver, plan.geom);
    work.right_noise = noise_table_of_width(st->tables, plan.right_width, plan.solver, plan.geom);
    if (work.left_noise != nullptr)
      output.left_axis_coefficient = noise_axis_coefficient(work.left_noise, plan.left_width);
    if (work.right_noise != nullptr)
      output.right_axis_coefficient = noise_axis_coefficient(work.right_noise, plan.right_width);
  }
  const rows_outcome outcome = run_rows(work, output, st->windows.get(), st->scratch.get(),
                                        &st->pool, workers, source, sink, hooks);
  // Copied whether or not the run failed, so a result with an error still tells how many rows were
  // done, and the clipping note can go out beside a fault.
  r->error = outcome.error;
  r->rows_done = outcome.rows_done;
  r->zeroed = zeroed.load();
  r->clipped = outcome.clips.clipped;
  r->largest = outcome.clips.largest;
  if (hooks.on_note && r->clipped > 0) hooks.on_note(clipped_note(r->clipped, r->largest));
}

}  // namespace

result invert_image(engine::state* st, const settings& s, int cols, int rows, row_source* source,
                    row_sink* sink, const image_in* whole, const call_hooks& hooks, bool project) {
  result r;
  r.error = check_settings(s, !is_values(sink->out_type()), nullptr);
  // A streamed source tells its sample type only with each block, so without whole the check runs
  // with u8 as the input type.
  if (!r.error) r.error = check_image(cols, rows, whole ? whole->type : sample_type::u8,
                                      sink->out_type());
  if (r.error) return r;
  // Settling writes the background only for the edge choice, so a value set here survives it, and
  // invert_settled finds either one in r.background.
  if (s.background == background_choice::value) r.background = s.background_value;
  ahead_source replay;
  r.error = settle_from_leading_rows(st, s, cols, rows, source, whole, &r.finding, &r.background,
                                     &replay);
  if (r.error) return r;
  note n;
  if (s.axis_auto && hooks.on_note && axis_note(r.finding, &n)) hooks.on_note(n);
  // Must match the case in which settle_from_leading_rows fills replay. Otherwise replay has no
  // source behind it, and handing on source after reading ahead would ask it again for rows it has
  // already given.
  const bool read_ahead = whole == nullptr && (s.axis_auto || s.background == background_choice::edge);
  invert_settled(st, s, cols, rows, s.axis_auto ? r.finding.axis : s.axis,
                 read_ahead ? &replay : source, sink, hooks, project, &r);
  return r;
}

image_plan_summary plan_summary(const engine::state& st, const settings& s, int cols, int rows,
                                fault* error) {
  image_plan_summary summary;
  *error = check_settings(s, false, nullptr);
  if (!*error) *error = check_image(cols, rows, sample_type::u8, sample_type::f32);
  if (*error) return summary;
  // With axis_auto there are no rows to find the axis from, so 0.0 plans for half the width, and
  // summary.axis is left at its default. After a memory fault the summary is still filled, so
  // bytes shows what was needed.
  image_plan p;
  *error = plan_image(st, s, cols, rows, s.axis_auto ? 0.0 : s.axis, 0.0, plan_outputs{}, &p);
  if (!*error) *error = check_fits(st, p);
  if (!s.axis_auto) summary.axis = p.axis;
  summary.window_rows = p.window_rows;
  summary.left_weight = p.left_weight;
  summary.right_weight = p.right_weight;
  summary.bytes = p.bytes;
  return summary;
}

}  // namespace korvind
