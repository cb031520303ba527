#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "axis/find_axis.h"
#include "engine/engine_access.h"
#include "engine/half_tables.h"
#include "engine/image_plan.h"
#include "engine/machine.h"
#include "engine/row_convert.h"
#include "engine/row_pipeline.h"
#include "engine/window_job.h"
#include "engine/worker_pool.h"
#include "korvind/korvind.h"

namespace korvind {

// What an engine keeps from one call to the next. Window rows and the
// calling thread's scratch only grow, and only between calls; each worker's
// scratch is the pool's.
struct engine::state {
  solver_kind solver = solver_kind::fast;
  machine_limits machine = read_machine_limits();
  worker_pool pool;
  half_tables tables;
  owned_block<float> windows;
  std::size_t window_floats = 0;
  owned_block<double> scratch;
  std::size_t scratch_doubles = 0;
  // The leading rows read to find the axis: kept and only grown, in huge
  // pages where the system has them, since a fresh block of small pages
  // costs a fault per page before any row is inverted.
  owned_block<std::uint32_t> ahead;
  std::size_t ahead_count = 0;
};

void engine_access::set_solver(engine& e, solver_kind solver) { e.state_->solver = solver; }

void engine_access::set_machine(engine& e, const machine_limits& machine) {
  e.state_->machine = machine;
}

namespace {

fault make_fault(fault_kind kind, fault_place place, std::string message) {
  fault f;
  f.kind = kind;
  f.place = place;
  f.message = std::move(message);
  return f;
}

fault out_of_memory() { return make_fault(fault_kind::out_of_memory, fault_place::run, "out of memory"); }

std::uint32_t type_largest(sample_type type) {
  switch (type) {
    case sample_type::u8: return 255u;
    case sample_type::u16: return 65535u;
    default: return 4294967295u;
  }
}

bool is_values(sample_type type) { return type == sample_type::f32 || type == sample_type::f64; }

std::string gib(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", bytes / 1073741824.0);
  return text;
}

// A block of count elements that only grows: the one there when it is large
// enough, else a new one, the old one released first.
template <typename T>
bool grow_block(owned_block<T>* block, std::size_t* have, std::size_t count) {
  if (*have >= count) return true;
  block->reset();
  *have = 0;
  bool ok = false;
  *block = allocate_zeroed<T>(count, &ok);
  if (ok) *have = count;
  return ok;
}

plan_request request_for(const settings& s, int cols, int rows, int axis) {
  plan_request r;
  r.cols = cols;
  r.rows = rows;
  r.axis = axis;
  r.left_on = s.side != sides::right;
  r.right_on = s.side != sides::left;
  r.pixsize = s.pixsize;
  r.factor = s.factor;
  r.threads = s.threads;
  r.linear = s.linear;
  return r;
}

fault check_settings(const settings& s, int cols, int rows) {
  if (cols < 0 || rows < 0)
    return make_fault(fault_kind::bad_image, fault_place::image,
                      "the image size " + std::to_string(cols) + " x " + std::to_string(rows) +
                          " is negative");
  if (s.threads < 0)
    return make_fault(fault_kind::bad_settings, fault_place::image,
                      "threads is " + std::to_string(s.threads) + "; it must be 0 (every core) or more");
  return fault{};
}

// Plans the image, or says why its axis cannot be.
fault plan_image(const engine::state& st, const settings& s, int cols, int rows, int axis,
                 image_plan* plan) {
  std::string why;
  if (!make_image_plan(request_for(s, cols, rows, axis), st.solver, st.machine, plan, &why))
    return make_fault(fault_kind::bad_settings, fault_place::image, why);
  return fault{};
}

// Linux grants more memory than it has and kills the process when the pages
// are touched, so an image beyond the physical memory is refused up front.
fault check_fits(const engine::state& st, const image_plan* plan) {
  if (!plan->fits)
    return make_fault(fault_kind::out_of_memory, fault_place::image,
                      "out of memory: the tables and rows need " + gib(plan->bytes) +
                          " GiB, more than this machine's " + gib(st.machine.memory_bytes) +
                          " GiB");
  return fault{};
}

// The boundary inverted about for an axis found: until the inversion takes
// an axis through a column centre, the boundary nearer the centre found.
int boundary_of(const axis_finding& f) { return static_cast<int>(std::floor(f.centre + 0.5)); }

// The notes of an axis found: doubtful, or its centre on a column centre.
void tell_axis(const axis_finding& f, const call_hooks& hooks) {
  if (!hooks.on_note) return;
  char text[160];
  note n;
  if (f.doubtful) {
    std::snprintf(text, sizeof text, "axis %d found from the image is doubtful (confidence %.2f): ",
                  boundary_of(f), f.confidence);
    n.kind = note_kind::doubtful_axis;
    n.message = text + f.why + "; give -axis N if it is wrong";
    hooks.on_note(n);
  } else if (f.axis != std::floor(f.axis)) {
    std::snprintf(text, sizeof text,
                  "axis %d found from the image: the centre lies on a column centre, at column "
                  "%.2f, so it is half a column from either boundary",
                  boundary_of(f), f.centre);
    n.kind = note_kind::axis_on_column_centre;
    n.message = text;
    hooks.on_note(n);
  }
}

void tell_clipped(const result& r, const call_hooks& hooks) {
  if (!hooks.on_note || r.clipped == 0) return;
  const bool one = r.clipped == 1;
  char text[200];
  std::snprintf(text, sizeof text,
                "%llu %s above maxval and %s saved as maxval (largest value %u); "
                "use -factor to scale the output down",
                static_cast<unsigned long long>(r.clipped), one ? "sample was" : "samples were",
                one ? "was" : "were", r.largest);
  hooks.on_note(note{note_kind::clipped_samples, text});
}

// Reads the leading rows the axis is found from into st->ahead, as 32-bit
// samples; *read says how many came, *error why the next did not.
void read_ahead(engine::state* st, int cols, int rows, row_source& source, int* read,
                fault* error) {
  const int wanted = rows_to_find_axis(cols, rows);
  const std::size_t width = static_cast<std::size_t>(cols);
  *read = 0;
  const std::size_t count = static_cast<std::size_t>(wanted) * width;
  if (st->ahead_count < count) {
    st->ahead.reset();
    st->ahead_count = 0;
    bool ok = false;
    st->ahead = allocate_zeroed<std::uint32_t>(count, &ok);
    if (!ok) {
      *error = make_fault(fault_kind::out_of_memory, fault_place::image, "out of memory");
      return;
    }
    st->ahead_count = count;
  }
  while (*read < wanted) {
    rows_in block;
    const int asked = wanted - *read;
    const int n = std::max(0, std::min(asked, source.next_rows(*read, asked, &block, error)));
    if (n > 0 && (block.type == sample_type::f32 || block.type == sample_type::f64)) {
      *error = make_fault(fault_kind::no_axis, fault_place::image,
                          "cannot find the axis: the axis is found from integer samples only, "
                          "not from floating-point values; give it with -axis N");
      return;
    }
    for (int r = 0; r < n; ++r) {
      const unsigned char* row = static_cast<const unsigned char*>(block.data) +
                                 static_cast<std::ptrdiff_t>(r) * block.stride;
      std::uint32_t* to = st->ahead.get() + static_cast<std::size_t>(*read + r) * width;
      // One loop per type, so that each is a plain widening copy.
      if (block.type == sample_type::u8) {
        for (std::size_t c = 0; c < width; ++c) to[c] = row[c];
      } else if (block.type == sample_type::u16) {
        const std::uint16_t* from = reinterpret_cast<const std::uint16_t*>(row);
        for (std::size_t c = 0; c < width; ++c) to[c] = from[c];
      } else {
        std::memcpy(to, row, width * sizeof(std::uint32_t));
      }
    }
    *read += n;
    if (*error || n == 0) {
      if (!*error) error->message = "the row source gave no rows";
      error->kind = fault_kind::input;
      return;
    }
  }
}

// Hands the rows read ahead out first, then the source's, and replays the
// failure that ended the reading ahead at the row where it happened.
class ahead_source : public row_source {
 public:
  ahead_source(const std::uint32_t* rows, int cols, int count, const fault& failure,
               row_source* rest)
      : rows_(rows), cols_(cols), count_(count), failure_(failure), rest_(rest) {}
  int next_rows(int top, int count, rows_in* block, fault* error) override {
    if (top >= count_) {
      if (failure_) {
        *error = failure_;
        return 0;
      }
      return rest_->next_rows(top, count, block, error);
    }
    block->data = rows_ + static_cast<std::size_t>(top) * static_cast<std::size_t>(cols_);
    block->type = sample_type::u32;
    block->stride = static_cast<std::ptrdiff_t>(cols_) * 4;
    return std::min(count, count_ - top);
  }

 private:
  const std::uint32_t* rows_;
  int cols_;
  int count_;
  fault failure_;
  row_source* rest_;
};

// The rows of an image in memory, a window at a time, where they lie.
class memory_source : public row_source {
 public:
  explicit memory_source(const image_in& in) : in_(in) {}
  int next_rows(int top, int count, rows_in* block, fault*) override {
    block->data = static_cast<const unsigned char*>(in_.data) +
                  static_cast<std::ptrdiff_t>(top) * in_.stride;
    block->type = in_.type;
    block->stride = in_.stride;
    return count;
  }

 private:
  image_in in_;
};

class memory_sink : public row_sink {
 public:
  explicit memory_sink(const image_out& out) : out_(out) {}
  sample_type out_type() const override { return out_.type; }
  std::uint32_t out_maxval() const override { return out_.maxval; }
  int place_rows(int top, int count, rows_out* where) override {
    where->data = static_cast<unsigned char*>(out_.data) + static_cast<std::ptrdiff_t>(top) * out_.stride;
    where->stride = out_.stride;
    return count;
  }
  fault rows_done(int, int) override { return fault{}; }

 private:
  image_out out_;
};

// Sizes the engine's memory for plan and builds the tables it lacks. The
// pool's workers get their scratch first, so that they can build.
fault prepare_memory(engine::state* st, const image_plan& plan, int* workers) {
  *workers = 0;
  if (plan.workers > 0) {
    *workers = grow_pool(&st->pool, plan.workers, plan.scratch_doubles);
    if (*workers < 0) return out_of_memory();
    *workers = std::min(*workers, plan.workers);
  }
  if (!prepare_tables(plan, &st->pool, *workers, &st->tables)) return out_of_memory();
  const std::size_t floats = static_cast<std::size_t>(plan.windows) *
                             static_cast<std::size_t>(plan.window_rows) *
                             static_cast<std::size_t>(plan.cols);
  if (!grow_block(&st->windows, &st->window_floats, floats) ||
      !grow_block(&st->scratch, &st->scratch_doubles, plan.scratch_doubles))
    return out_of_memory();
  return fault{};
}

// The inversion of one image whose axis is settled (axis_auto already done).
result invert_settled(engine::state* st, const settings& s, int cols, int rows, int axis,
                      row_source& source, row_sink& sink, const call_hooks& hooks,
                      result r) {
  image_plan plan;
  r.error = plan_image(*st, s, cols, rows, axis, &plan);
  if (r.error) return r;
  r.axis = plan.axis;
  r.left_weight = plan.left_weight;
  r.right_weight = plan.right_weight;
  row_output output;
  output.type = sink.out_type();
  output.maxval = sink.out_maxval() == 0 ? type_largest(output.type) : sink.out_maxval();
  if (!is_values(output.type) && output.maxval > type_largest(output.type)) {
    r.error = make_fault(fault_kind::bad_settings, fault_place::image,
                         "maxval " + std::to_string(output.maxval) +
                             " does not fit the output's sample type");
    return r;
  }
  output.left_weight = plan.left_weight;
  output.right_weight = plan.right_weight;
  output.left_scale = plan.left_scale;
  output.right_scale = plan.right_scale;
  output.cols = plan.cols;
  output.axis = plan.axis;

  r.error = sink.begin_image(r);
  if (!r.error) r.error = check_fits(*st, &plan);
  if (r.error) return r;
  int workers = 0;
  r.error = prepare_memory(st, plan, &workers);
  if (r.error) return r;
  image_work work;
  work.plan = &plan;
  work.left_table = table_of_width(st->tables, plan.left_width, plan.solver);
  work.right_table = table_of_width(st->tables, plan.right_width, plan.solver);
  const rows_outcome outcome = run_rows(work, output, st->windows.get(), st->scratch.get(),
                                        &st->pool, workers, &source, &sink, hooks);
  r.error = outcome.error;
  r.rows_done = outcome.rows_done;
  r.clipped = outcome.clips.clipped;
  r.largest = outcome.clips.largest;
  tell_clipped(r, hooks);
  return r;
}

fault no_axis_fault(const axis_finding& f) {
  return make_fault(fault_kind::no_axis, fault_place::image,
                    "cannot find the axis: " + f.why + "; give it with -axis N");
}

// Turns what escapes the engine's own code into a fault; what the caller's
// source, sink or hooks throw goes back to the caller.
template <typename F>
result guarded(F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    result r;
    r.error = out_of_memory();
    return r;
  }
}

}  // namespace

const char* version() { return "korvind 1.9"; }

fault row_sink::begin_image(const result&) { return fault{}; }

fault row_sink::window_done(int) { return fault{}; }

engine::engine() : state_(new state) {}
engine::~engine() = default;
engine::engine(engine&&) noexcept = default;
engine& engine::operator=(engine&&) noexcept = default;

image_plan_summary engine::plan(const settings& s, int cols, int rows, fault* error) {
  image_plan_summary summary;
  *error = check_settings(s, cols, rows);
  if (*error) return summary;
  image_plan p;
  *error = plan_image(*state_, s, cols, rows, s.axis_auto ? 0 : s.axis, &p);
  if (!*error) *error = check_fits(*state_, &p);
  if (!s.axis_auto) summary.axis = p.axis;
  summary.window_rows = p.window_rows;
  summary.left_weight = p.left_weight;
  summary.right_weight = p.right_weight;
  summary.bytes = p.bytes;
  return summary;
}

result engine::invert(const settings& s, int cols, int rows, row_source& source, row_sink& sink,
                      const call_hooks& hooks) {
  return guarded([&] {
    result r;
    r.error = check_settings(s, cols, rows);
    if (r.error) return r;
    if (!s.axis_auto) return invert_settled(state_.get(), s, cols, rows, s.axis, source, sink, hooks, r);
    int read = 0;
    fault failure;
    read_ahead(state_.get(), cols, rows, source, &read, &failure);
    if (failure.kind == fault_kind::no_axis || failure.kind == fault_kind::out_of_memory) {
      r.error = failure;
      return r;
    }
    image_in leading;
    leading.data = state_->ahead.get();
    leading.type = sample_type::u32;
    leading.cols = cols;
    leading.rows = read;
    leading.stride = static_cast<std::ptrdiff_t>(cols) * 4;
    r.finding = find_axis(leading);
    if (!r.finding.found) {
      // A row that could not be read is the cause to tell, when it left too
      // few rows to find the axis from.
      if (failure) {
        r.error = make_fault(fault_kind::input, fault_place::row,
                             "row " + std::to_string(read + 1) + " of " + std::to_string(rows) +
                                 ": " + failure.message);
      } else {
        r.error = no_axis_fault(r.finding);
      }
      return r;
    }
    tell_axis(r.finding, hooks);
    ahead_source ahead(state_->ahead.get(), cols, read, failure, &source);
    return invert_settled(state_.get(), s, cols, rows, boundary_of(r.finding), ahead, sink, hooks, r);
  });
}

result engine::invert(const settings& s, const image_in& in, const image_out& out,
                      const call_hooks& hooks) {
  return guarded([&] {
    result r;
    r.error = check_settings(s, in.cols, in.rows);
    if (r.error) return r;
    const std::ptrdiff_t in_row = static_cast<std::ptrdiff_t>(in.cols) *
                                  static_cast<std::ptrdiff_t>(sample_size(in.type));
    const std::ptrdiff_t out_row = static_cast<std::ptrdiff_t>(in.cols) *
                                   static_cast<std::ptrdiff_t>(sample_size(out.type));
    image_in source_image = in;
    image_out sink_image = out;
    if (source_image.stride == 0) source_image.stride = in_row;
    if (sink_image.stride == 0) sink_image.stride = out_row;
    const bool empty = in.cols == 0 || in.rows == 0;
    if (!empty && (in.data == nullptr || out.data == nullptr)) {
      r.error = make_fault(fault_kind::bad_image, fault_place::image, "no rows given");
      return r;
    }
    if (source_image.stride < in_row || sink_image.stride < out_row) {
      r.error = make_fault(fault_kind::bad_image, fault_place::image,
                           "a row stride is shorter than a row");
      return r;
    }
    memory_source source(source_image);
    memory_sink sink(sink_image);
    if (!s.axis_auto)
      return invert_settled(state_.get(), s, in.cols, in.rows, s.axis, source, sink, hooks, r);
    r.finding = find_axis(source_image);
    if (!r.finding.found) {
      r.error = no_axis_fault(r.finding);
      return r;
    }
    tell_axis(r.finding, hooks);
    return invert_settled(state_.get(), s, in.cols, in.rows, boundary_of(r.finding), source, sink, hooks,
                          r);
  });
}

}  // namespace korvind
