/*
 * Runs an engine's planning, inverting and projecting calls one at a time over the state it keeps
 * between them. Each of these goes through guarded, which takes the state's busy flag, runs the
 * body and gives back a result that may carry a fault. Images in memory are checked, wrapped as a
 * row source and a row sink, and then take the same way through invert_image as streamed rows.
 */
#include <new>

#include "engine/engine_access.h"
#include "engine/engine_state.h"
#include "engine/faults.h"
#include "engine/invert_image.h"
#include "engine/memory_rows.h"
#include "engine/settings_check.h"
#include "korvind/korvind.h"
#include "korvind/version.h"

namespace korvind {

// Writes the state without taking the busy flag, so it belongs between calls, not beside a running
// one.
void engine_access::set_solver(engine& e, solver_kind solver) { e.state_->solver = solver; }

void engine_access::set_machine(engine& e, const machine_limits& machine) {
  e.state_->machine = machine;
}

namespace {

// Holds an engine for one call, or says that another call holds it.
class call_guard {
 public:
  // exchange sets the flag and returns its old value in one step, so of two threads arriving
  // together just one reads false and holds the engine.
  explicit call_guard(engine::state* st) : st_(st), held_(!st->busy.exchange(true)) {}
  ~call_guard() {
    // A refused call must leave the flag alone: clearing it would let a third call in while the
    // first still runs.
    if (held_) st_->busy.store(false);
  }
  call_guard(const call_guard&) = delete;
  call_guard& operator=(const call_guard&) = delete;
  bool held() const { return held_; }

 private:
  engine::state* st_;
  bool held_;
};

fault busy_fault() {
  return make_fault(fault_kind::busy, fault_place::run,
                    "the engine is busy with another call: one engine serves one call at a time");
}

// Runs one call with the engine held, turning what escapes the engine's own
// code into a fault; what the caller's source, sink or hooks throw goes back
// to the caller.
template <typename F>
result guarded(engine::state* st, F&& body) {
  result r;
  call_guard guard(st);
  if (!guard.held()) {
    r.error = busy_fault();
    return r;
  }
  // The guard lives outside the try block, so the flag is cleared on a normal return, after a
  // caught bad_alloc and when another exception passes through.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    r.error = out_of_memory();
    return r;
  }
}

}  // namespace

const char* version() { return "korvind " KORVIND_VERSION_STRING; }

fault row_sink::begin_image(const result&) { return fault{}; }

fault row_sink::window_done(int) { return fault{}; }

engine::engine() : state_(new state) {}
engine::~engine() = default;
engine::engine(engine&&) noexcept = default;
engine& engine::operator=(engine&&) noexcept = default;

image_plan_summary engine::plan(const settings& s, int cols, int rows, fault* error) {
  image_plan_summary summary;
  // guarded deals in results, so the planning fault travels in an otherwise default result while
  // the summary is written through the capture. A busy engine leaves the summary at its defaults.
  const result r = guarded(state_.get(), [&] {
    result inner;
    summary = plan_summary(*state_, s, cols, rows, &inner.error);
    return inner;
  });
  *error = r.error;
  return summary;
}

result engine::invert(const settings& s, int cols, int rows, row_source& source, row_sink& sink,
                      const call_hooks& hooks) {
  return guarded(state_.get(), [&] {
    return invert_image(state_.get(), s, cols, rows, &source, &sink, nullptr, hooks);
  });
}

namespace {

// The call on an image in memory, inverted or projected.
result call_in_memory(engine::state* st, const settings& s, const image_in& in,
                      const image_out& out, const call_hooks& hooks, bool project) {
  result r;
  // Copies, since check_memory_image takes both by pointer and everything below must work on the
  // images as it leaves them.
  image_in image = in;
  image_out to = out;
  r.error = check_image(in.cols, in.rows, in.type, out.type);
  if (!r.error) r.error = check_memory_image(&image, &to);
  if (r.error) return r;
  memory_source source(image);
  memory_sink sink(to);
  return invert_image(st, s, image.cols, image.rows, &source, &sink, &image, hooks, project);
}

}  // namespace

result engine::project(const settings& s, const image_in& values, const image_out& out,
                       const call_hooks& hooks) {
  return guarded(state_.get(),
                 [&] { return call_in_memory(state_.get(), s, values, out, hooks, true); });
}

result engine::invert(const settings& s, const image_in& in, const image_out& out,
                      const call_hooks& hooks) {
  return guarded(state_.get(),
                 [&] { return call_in_memory(state_.get(), s, in, out, hooks, false); });
}

}  // namespace korvind
