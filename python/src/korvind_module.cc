// The extension module korvind._korvind: the engine's records, and calls
// that hand numpy arrays to an engine and its work done without the GIL.
// The Python package translates keyword arguments into a Plan (a Settings
// record, the output's type and maxval; korvind/_settings.py) and words
// every fault and note (korvind/_errors.py); this file only moves data
// between the two sides, and keeps the last plan of each engine so that a
// call per frame pays for the translation once. A setting new to
// korvind::settings takes one def_rw line here.

#include <Python.h>
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvind/korvind.h"

// The arrays are read and made through numpy's own interface: a call per
// frame of a small image must cost little more than a frame of a stack, and
// this takes nanoseconds where a DLPack exchange takes a microsecond an array.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

namespace nb = nanobind;

namespace {

// Python delivers signals to its main thread only, so only a call made there
// polls for Ctrl-C; set when the module is imported.
unsigned long main_thread = 0;

// Taking the GIL back can wait for another Python thread's switch interval
// (5 ms), so a call asks for it no more often than this.
constexpr auto signal_poll_interval = std::chrono::milliseconds(20);

// Counts the forks this process came through. An engine made before a fork
// is, in the child, a copy whose threads stayed in the parent: it may be
// neither used nor destroyed (destroying it would join threads that are not
// there), so it is left behind and a new one is made.
std::atomic<unsigned> forks{0};

void count_fork() { forks.fetch_add(1, std::memory_order_relaxed); }

// What one set of keyword arguments asks of the engine for images of one
// type; made by the package's translation (korvind/_settings.py).
struct call_plan {
  korvind::settings settings;
  int out_type = NPY_FLOAT;         // numpy's number of the result's type
  std::uint32_t maxval = 0;         // samples output: the largest sample
  bool project = false;             // engine::project instead of engine::invert
  nb::object image_check = nb::none();  // None, or called with the image first
  nb::object notes = nb::none();        // None, or warnings to give with each call
};

// Whether a and b are of one type and equal: an argument that compares
// equal to one of another type (1 and 1.0 and True) may be refused where
// the other is taken, so it is not the same argument.
bool same(nb::handle a, nb::handle b) {
  if (Py_TYPE(a.ptr()) != Py_TYPE(b.ptr())) return false;
  if (a.ptr() == b.ptr()) return true;
  const int equal = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
  if (equal < 0) PyErr_Clear();
  return equal == 1;
}

bool same_options(nb::handle given, nb::handle kept) {
  if (PyDict_Size(given.ptr()) != PyDict_Size(kept.ptr())) return false;
  Py_ssize_t at = 0;
  PyObject* name = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(given.ptr(), &at, &name, &value)) {
    PyObject* other = PyDict_GetItemWithError(kept.ptr(), name);
    if (other == nullptr) {
      PyErr_Clear();
      return false;
    }
    if (!same(value, other)) return false;
  }
  return true;
}

// One korvind::engine, made at its first call, the plan of its last call,
// and how many calls use it. calls changes only with the GIL held, so
// close() can tell a call under way on another thread from an idle engine.
class engine_handle {
 public:
  // planner(dtype, output, options) makes a Plan or raises the refusal.
  explicit engine_handle(nb::object planner) : planner_(std::move(planner)) {}
  engine_handle(const engine_handle&) = delete;
  engine_handle& operator=(const engine_handle&) = delete;
  ~engine_handle() { leave_if_forked(); }

  korvind::engine& get() {
    leave_if_forked();
    if (!engine_) {
      engine_ = std::make_unique<korvind::engine>();
      born_ = forks.load(std::memory_order_relaxed);
    }
    return *engine_;
  }

  // The plan for an image of numpy type number in_type (dtype) under output
  // and options: the last one when they are the same.
  nb::object plan_for(int in_type, nb::handle dtype, nb::handle output, nb::handle options) {
    if (kept_plan_.is_valid() && in_type == kept_type_ && same(output, kept_output_) &&
        same_options(options, kept_options_))
      return kept_plan_;
    nb::object plan = planner_(dtype, output, options);
    nb::cast<call_plan*>(plan);  // refuses anything else before it is kept
    PyObject* copy = PyDict_Copy(options.ptr());
    if (copy == nullptr) throw nb::python_error();
    kept_options_ = nb::steal(copy);
    kept_plan_ = plan;
    kept_type_ = in_type;
    kept_output_ = nb::borrow(output);
    return plan;
  }

  // Joins the threads and frees the tables and rows; the next call starts
  // afresh. False while a call is under way.
  bool close() {
    if (calls > 0) return false;
    leave_if_forked();
    engine_.reset();
    return true;
  }

  int calls = 0;

 private:
  void leave_if_forked() {
    if (engine_ && born_ != forks.load(std::memory_order_relaxed)) (void)engine_.release();
  }

  std::unique_ptr<korvind::engine> engine_;
  unsigned born_ = 0;
  nb::object planner_;
  nb::object kept_plan_;
  int kept_type_ = -1;
  nb::object kept_output_;
  nb::object kept_options_;
};

bool sample_type_of(int typenum, korvind::sample_type* type) {
  switch (typenum) {
    case NPY_UBYTE: *type = korvind::sample_type::u8; return true;
    case NPY_USHORT: *type = korvind::sample_type::u16; return true;
    case NPY_FLOAT: *type = korvind::sample_type::f32; return true;
    case NPY_DOUBLE: *type = korvind::sample_type::f64; return true;
    default: return false;
  }
}

// The frames of an array the engine can read (or write) where it lies: 2-D
// (one frame) or 3-D, aligned, in native byte order, of a sample type it
// takes, each row's samples side by side and each row at least a row's
// bytes after the one before (the engine takes a row stride in bytes). The
// frames may lie anywhere: the engine gets one frame a call. Anything else
// the package copies (an image) or refuses (an output) first.
struct frames_view {
  PyArrayObject* array = nullptr;
  unsigned char* data = nullptr;
  korvind::sample_type type{};
  int typenum = 0;
  int ndim = 0;
  npy_intp dims[3] = {};
  std::size_t count = 0;
  npy_intp rows = 0;
  npy_intp cols = 0;
  npy_intp frame_stride = 0;  // bytes
  npy_intp row_stride = 0;    // bytes; 0 where the rows are packed or fewer than 2
};

bool view_of(nb::handle object, bool writeable, frames_view* v) {
  if (!PyArray_Check(object.ptr())) return false;
  v->array = reinterpret_cast<PyArrayObject*>(object.ptr());
  v->ndim = PyArray_NDIM(v->array);
  v->typenum = PyArray_TYPE(v->array);
  if ((v->ndim != 2 && v->ndim != 3) || !PyArray_ISALIGNED(v->array) ||
      !PyArray_ISNOTSWAPPED(v->array) || (writeable && !PyArray_ISWRITEABLE(v->array)) ||
      !sample_type_of(v->typenum, &v->type))
    return false;
  const npy_intp* strides = PyArray_STRIDES(v->array);
  const npy_intp item = static_cast<npy_intp>(korvind::sample_size(v->type));
  for (int d = 0; d < v->ndim; ++d) v->dims[d] = PyArray_DIMS(v->array)[d];
  v->count = v->ndim == 3 ? static_cast<std::size_t>(v->dims[0]) : 1;
  v->rows = v->dims[v->ndim - 2];
  v->cols = v->dims[v->ndim - 1];
  v->row_stride = 0;
  v->frame_stride = 0;
  v->data = static_cast<unsigned char*>(PyArray_DATA(v->array));
  // An array without elements has strides of no meaning (numpy gives 0).
  if (v->count == 0 || v->rows == 0 || v->cols == 0) return true;
  if (v->cols > 1 && strides[v->ndim - 1] != item) return false;
  if (v->rows > 1) {
    if (strides[v->ndim - 2] < v->cols * item) return false;
    if (strides[v->ndim - 2] != v->cols * item) v->row_stride = strides[v->ndim - 2];
  }
  v->frame_stride = v->ndim == 3 ? strides[0] : 0;
  return true;
}

unsigned char* frame_of(const frames_view& v, std::size_t frame) {
  return v.data + static_cast<npy_intp>(frame) * v.frame_stride;
}

// Whether the bytes two views span overlap: an output the engine writes
// while it reads the image, or two outputs over one another.
bool overlap(const frames_view& a, const frames_view& b) {
  auto span = [](const frames_view& v, const unsigned char** lo, const unsigned char** hi) {
    npy_intp low = 0;
    npy_intp high = PyArray_ITEMSIZE(v.array);
    for (int d = 0; d < v.ndim; ++d) {
      if (v.dims[d] == 0) return false;
      const npy_intp reach = (v.dims[d] - 1) * PyArray_STRIDES(v.array)[d];
      (reach < 0 ? low : high) += reach;
    }
    *lo = v.data + low;
    *hi = v.data + high;
    return true;
  };
  const unsigned char *a_lo, *a_hi, *b_lo, *b_hi;
  if (!span(a, &a_lo, &a_hi) || !span(b, &b_lo, &b_hi)) return false;
  return a_lo < b_hi && b_lo < a_hi;
}

korvind::fault too_large(const frames_view& v) {
  korvind::fault f;
  f.kind = korvind::fault_kind::bad_image;
  f.message = "the image has " + std::to_string(v.rows) + " rows and " + std::to_string(v.cols) +
              " columns: the engine takes at most " + std::to_string(INT32_MAX) + " of each";
  return f;
}

nb::object new_array(int ndim, const npy_intp* dims, int typenum) {
  PyObject* array = PyArray_SimpleNew(ndim, const_cast<npy_intp*>(dims), typenum);
  if (array == nullptr) throw nb::python_error();
  return nb::steal(array);
}

void* data_of(const nb::object& array) {
  return PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.ptr()));
}

// An output of the image's shape and numpy type typenum: given (None when
// the engine cannot write it where it lies, or it overlaps the image or an
// output before it), or new.
std::optional<nb::object> output_of(nb::handle given, const frames_view& in, int typenum,
                                    const frames_view* const* before, int befores,
                                    frames_view* view) {
  nb::object array;
  if (given.is_none()) {
    array = new_array(in.ndim, in.dims, typenum);
  } else {
    if (!view_of(given, true, view) || view->typenum != typenum || view->ndim != in.ndim)
      return std::nullopt;
    for (int d = 0; d < in.ndim; ++d)
      if (view->dims[d] != in.dims[d]) return std::nullopt;
    for (int b = 0; b < befores; ++b)
      if (overlap(*view, *before[b])) return std::nullopt;
    array = nb::borrow(given);
  }
  view_of(array, true, view);
  return array;
}

// Asks Python, on its main thread and no more often than
// signal_poll_interval, whether a signal handler wants the call to stop. A
// handler that raises (KeyboardInterrupt for Ctrl-C) leaves its exception
// set; it is raised once the engine has stopped.
class signal_poll {
 public:
  signal_poll() : on_main_(PyThread_get_thread_ident() == main_thread) {}
  bool on_main() const { return on_main_; }
  bool interrupted() const { return interrupted_; }
  bool operator()() {
    if (!on_main_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < signal_poll_interval) return false;
    last_ = now;
    nb::gil_scoped_acquire gil;
    interrupted_ = PyErr_CheckSignals() != 0;
    return interrupted_;
  }

 private:
  bool on_main_;
  bool interrupted_ = false;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// What a call tells besides its values, when it has anything to tell: the
// plan's warnings, the fault that ended the call and its frame, the
// engine's notes with their frames (clipped samples are tallied instead, to
// be told once for the stack), what each frame's result reported, and the
// arrays to hand back if no fault is raised.
struct told {
  nb::object out;
  nb::object sigma = nb::none();
  nb::object residual = nb::none();
  nb::object axes = nb::none();
  nb::object zeroed = nb::none();      // per frame, with return_info
  nb::object background = nb::none();  // per frame, with return_info
  nb::object clipped_each = nb::none();  // per frame, with return_info
  korvind::peel_choice peel = korvind::peel_choice::by_output;  // by_output: no frame ran
  nb::object plan_notes = nb::none();
  std::optional<korvind::fault> fault;
  std::size_t frame = 0;
  std::vector<std::pair<std::size_t, korvind::note>> notes;
  std::uint64_t clipped = 0;
  std::size_t clipped_frames = 0;
  std::uint32_t largest = 0;
};

// Counts a call on an engine while it lasts (with the GIL held at both ends).
class call_count {
 public:
  explicit call_count(engine_handle* h) : h_(h) { ++h_->calls; }
  ~call_count() { --h_->calls; }
  call_count(const call_count&) = delete;
  call_count& operator=(const call_count&) = delete;

 private:
  engine_handle* h_;
};

bool truth(nb::handle flag) {
  const int is = PyObject_IsTrue(flag.ptr());
  if (is < 0) throw nb::python_error();
  return is == 1;
}

// Inverts (or, under a projection's plan, projects) every frame of image
// (rows, cols) or (frames, rows, cols) on handle's engine under the plan
// for output and options, into out, and the uncertainty and residual into
// sigma_out and residual_out when asked for (each a new array of the
// image's shape where None: the plan's type, float32 for the other two).
// With return_axis it writes the axis each frame took into a new float
// array, with return_info what each frame's result reported into new arrays.
// With axis_auto the axis is found on the first frame and kept for the
// rest, as the command line's -all does. Ctrl-C is polled between windows
// of rows and between frames.
//
// Returns None when image is not an array the engine reads where it lies
// (view_of), or an output one it cannot write where it lies (of another
// shape or type, read only, or over the image or another output), for the
// package to copy the image or to say what is wrong with the output; the
// result, or the tuple (values, [sigma], [residual], [axes]) of what was
// asked for, when there is nothing to tell; else a Told. What the plan's
// translation or image check raises goes to the caller.
nb::object invert(engine_handle& h, nb::handle image, nb::handle output, nb::dict options,
                  nb::handle out, nb::handle sigma_out, nb::handle residual_out,
                  nb::handle return_sigma, nb::handle return_residual, nb::handle return_axis,
                  nb::handle return_info) {
  frames_view in;
  if (!view_of(image, false, &in)) return nb::none();
  const bool want_sigma = truth(return_sigma);
  const bool want_residual = truth(return_residual);
  const bool want_axis = truth(return_axis);
  const bool want_info = truth(return_info);
  const nb::object kept = h.plan_for(
      in.typenum, nb::handle(reinterpret_cast<PyObject*>(PyArray_DESCR(in.array))), output,
      options);
  const call_plan& plan = nb::cast<const call_plan&>(kept);
  if (!plan.image_check.is_none()) plan.image_check(image);
  korvind::sample_type out_sample{};
  if (!sample_type_of(plan.out_type, &out_sample) || out_sample == korvind::sample_type::f64)
    throw nb::type_error("the result must be of type uint8, uint16 or float32");

  told t;
  frames_view values, sigma, residual;
  const frames_view* before[3] = {&in, &values, &sigma};
  std::optional<nb::object> made = output_of(out, in, plan.out_type, before, 1, &values);
  if (!made) return nb::none();
  t.out = std::move(*made);
  if (want_sigma) {
    made = output_of(sigma_out, in, NPY_FLOAT, before, 2, &sigma);
    if (!made) return nb::none();
    t.sigma = std::move(*made);
  }
  if (want_residual) {
    made = output_of(residual_out, in, NPY_FLOAT, before, want_sigma ? 3 : 2, &residual);
    if (!made) return nb::none();
    t.residual = std::move(*made);
  }
  const npy_intp count = static_cast<npy_intp>(in.count);
  double* axes = nullptr;
  if (want_axis || want_info) {
    t.axes = new_array(1, &count, NPY_DOUBLE);
    axes = static_cast<double*>(data_of(t.axes));
  }
  std::int64_t* zeroed = nullptr;
  double* background = nullptr;
  std::uint64_t* clipped_each = nullptr;
  if (want_info) {
    t.zeroed = new_array(1, &count, NPY_INT64);
    t.background = new_array(1, &count, NPY_DOUBLE);
    t.clipped_each = new_array(1, &count, NPY_UINT64);
    zeroed = static_cast<std::int64_t*>(data_of(t.zeroed));
    background = static_cast<double*>(data_of(t.background));
    clipped_each = static_cast<std::uint64_t*>(data_of(t.clipped_each));
  }
  if (!plan.notes.is_none()) t.plan_notes = plan.notes;
  if (in.rows > INT32_MAX || in.cols > INT32_MAX) t.fault = too_large(in);

  korvind::settings s = plan.settings;
  const int rows = static_cast<int>(in.rows);
  const int cols = static_cast<int>(in.cols);

  korvind::engine& engine = h.get();
  const call_count counted(&h);
  std::size_t frame = 0;
  korvind::call_hooks hooks;
  hooks.on_note = [&t, &frame](const korvind::note& n) {
    if (n.kind != korvind::note_kind::clipped_samples) t.notes.emplace_back(frame, n);
  };
  signal_poll poll;
  if (poll.on_main()) hooks.cancel = [&poll] { return poll(); };
  if (!t.fault) {
    nb::gil_scoped_release no_gil;
    for (; frame < in.count; ++frame) {
      // A stack of small frames never reaches the engine's poll between
      // windows, which comes only within an image.
      if (frame > 0 && poll()) break;
      const korvind::image_in frame_in{frame_of(in, frame), in.type, cols, rows, in.row_stride};
      korvind::image_out frame_out{frame_of(values, frame), out_sample, values.row_stride,
                                   plan.maxval};
      if (want_sigma) {
        frame_out.sigma = reinterpret_cast<float*>(frame_of(sigma, frame));
        frame_out.sigma_stride = sigma.row_stride;
      }
      if (want_residual) {
        frame_out.residual = reinterpret_cast<float*>(frame_of(residual, frame));
        frame_out.residual_stride = residual.row_stride;
      }
      const korvind::result r = plan.project ? engine.project(s, frame_in, frame_out, hooks)
                                             : engine.invert(s, frame_in, frame_out, hooks);
      if (r.error) {
        t.fault = r.error;
        t.frame = frame;
        break;
      }
      if (axes != nullptr) axes[frame] = r.axis;
      if (want_info) {
        zeroed[frame] = r.zeroed;
        background[frame] = r.background;
        clipped_each[frame] = r.clipped;
        t.peel = r.peel;
      }
      if (r.clipped > 0) {
        t.clipped += r.clipped;
        ++t.clipped_frames;
        if (r.largest > t.largest) t.largest = r.largest;
      }
      if (s.axis_auto) {
        s.axis_auto = false;
        s.axis = r.axis;
      }
    }
  }
  if (poll.interrupted()) throw nb::python_error();
  if (!t.fault && t.notes.empty() && t.clipped == 0 && t.plan_notes.is_none() && !want_info) {
    if (!want_sigma && !want_residual && !want_axis) return t.out;
    nb::list parts;
    parts.append(t.out);
    if (want_sigma) parts.append(t.sigma);
    if (want_residual) parts.append(t.residual);
    if (want_axis) parts.append(t.axes);
    return nb::tuple(parts);
  }
  return nb::cast(std::move(t));
}

// The fault a call with s would give for its settings and outputs alone,
// for a front end that must refuse them before it has an image: the
// library checks what the outputs ask (the uncertainty's noise model and
// peel) only in a call, so this is a call on an image of no pixels, which
// checks and does nothing else.
std::optional<korvind::fault> check_outputs(const korvind::settings& s, int out_type,
                                            bool sigma, bool residual) {
  korvind::sample_type type{};
  if (!sample_type_of(out_type, &type)) throw nb::type_error("unknown output type");
  korvind::settings bare = s;
  bare.axis = 0.0;
  bare.axis_auto = false;
  float none = 0.0f;
  const korvind::image_in empty{&none, korvind::sample_type::f32, 0, 0, 0};
  korvind::image_out to{&none, type, 0, 0};
  if (sigma) to.sigma = &none;
  if (residual) to.residual = &none;
  korvind::engine e;
  const korvind::result r = e.invert(bare, empty, to);
  if (r.error) return r.error;
  return std::nullopt;
}

// The settings check every call makes, for the caller to word: its fault,
// or none and the notes of what the settings leave of the output.
std::pair<std::optional<korvind::fault>, std::vector<korvind::note>> check_settings(
    const korvind::settings& s, bool samples) {
  std::vector<korvind::note> notes;
  korvind::fault refused = korvind::check_settings(s, samples, &notes);
  if (refused) return {std::move(refused), {}};
  return {std::nullopt, std::move(notes)};
}

// The axis an image of cols x rows takes under s (the setting, or half the
// width for 0), or the fault its plan gives: an axis outside the image or
// off the half-column grid, tables beyond the machine's memory.
std::pair<double, std::optional<korvind::fault>> plan_axis(engine_handle& h,
                                                           const korvind::settings& s, int cols,
                                                           int rows) {
  korvind::fault error;
  const korvind::image_plan_summary summary = h.get().plan(s, cols, rows, &error);
  if (error) return {summary.axis, std::move(error)};
  return {summary.axis, std::nullopt};
}

// The mirror finding (find_axis, or find_mirror_row with rows) of a 2-D
// image the engine reads where it lies (None for another, for the package
// to copy it into one).
nb::object find_mirror(nb::handle image, bool rows) {
  frames_view in;
  if (!view_of(image, false, &in) || in.ndim != 2) return nb::none();
  if (in.rows > INT32_MAX || in.cols > INT32_MAX)
    throw nb::value_error(too_large(in).message.c_str());
  const korvind::image_in whole{in.data, in.type, static_cast<int>(in.cols),
                                static_cast<int>(in.rows), in.row_stride};
  korvind::axis_finding found;
  {
    nb::gil_scoped_release no_gil;
    found = rows ? korvind::find_mirror_row(whole) : korvind::find_axis(whole);
  }
  return nb::cast(std::move(found));
}

// A float32 slice of rows x cols readable where it lies, with its stride in
// floats; false for another (the package copies it into one).
bool slice_of(nb::handle object, frames_view* v, std::ptrdiff_t* stride) {
  if (!view_of(object, false, v) || v->ndim != 2 || v->type != korvind::sample_type::f32)
    return false;
  *stride = v->row_stride / 4;
  return v->rows <= INT32_MAX && v->cols <= INT32_MAX;
}

nb::object doubles(const std::vector<double>& from) {
  const npy_intp n = static_cast<npy_intp>(from.size());
  nb::object array = new_array(1, &n, NPY_DOUBLE);
  if (n > 0) std::memcpy(data_of(array), from.data(), from.size() * sizeof(double));
  return array;
}

template <typename T>
nb::object whole_numbers(const std::vector<T>& from, int typenum) {
  const npy_intp n = static_cast<npy_intp>(from.size());
  nb::object array = new_array(1, &n, typenum);
  if (n > 0) std::memcpy(data_of(array), from.data(), from.size() * sizeof(T));
  return array;
}

// korvind::measure_distributions of a float32 slice (and its sigma, or
// None): None when either is not readable where it lies (for the package
// to copy it), the fault, or (r, intensity, intensity_error, beta2,
// beta2_error, beta4, beta4_error, pixels, terms, ranges, axis, row) with
// the per-bin arrays as numpy arrays and ranges as tuples of
// range_summary's fields in order.
nb::object distributions(nb::handle values, nb::handle sigma, double axis, double row,
                         bool row_auto, double bin_width, double max_radius,
                         const std::vector<std::pair<double, double>>& ranges) {
  frames_view v, e;
  korvind::slice_in slice;
  if (!slice_of(values, &v, &slice.stride)) return nb::none();
  slice.values = reinterpret_cast<const float*>(v.data);
  slice.rows = static_cast<int>(v.rows);
  slice.cols = static_cast<int>(v.cols);
  if (!sigma.is_none()) {
    if (!slice_of(sigma, &e, &slice.sigma_stride) || e.rows != v.rows || e.cols != v.cols)
      return nb::none();
    slice.sigma = reinterpret_cast<const float*>(e.data);
  }
  korvind::distribution_settings s;
  s.axis = axis;
  s.row = row;
  s.row_auto = row_auto;
  s.bin_width = bin_width;
  s.max_radius = max_radius;
  std::vector<korvind::radius_range> rings;
  for (const auto& [lo, hi] : ranges) rings.push_back(korvind::radius_range{lo, hi});
  korvind::distributions d;
  korvind::fault refused;
  {
    nb::gil_scoped_release no_gil;
    refused = korvind::measure_distributions(slice, s, rings, &d);
  }
  if (refused) return nb::cast(std::move(refused));
  nb::list summaries;
  for (const korvind::range_summary& r : d.ranges)
    summaries.append(nb::make_tuple(r.lo, r.hi, r.first_bin, r.last_bin, r.intensity,
                                    r.intensity_error, r.beta2, r.beta2_error, r.beta4,
                                    r.beta4_error, r.pixels));
  return nb::make_tuple(doubles(d.r), doubles(d.intensity), doubles(d.intensity_error),
                        doubles(d.beta2), doubles(d.beta2_error), doubles(d.beta4),
                        doubles(d.beta4_error), whole_numbers(d.pixels, NPY_INT64),
                        whole_numbers(d.terms, NPY_INT), summaries, d.axis, d.row);
}

}  // namespace

NB_MODULE(_korvind, m) {
  if (_import_array() < 0) throw nb::python_error();
  main_thread = nb::cast<unsigned long>(
      nb::module_::import_("threading").attr("main_thread")().attr("ident"));
  pthread_atfork(nullptr, nullptr, count_fork);
  // The package keeps plans in its engines, and every Python thread an
  // engine, past the point in the interpreter's shutdown where nanobind
  // counts what is left: those are not leaks.
  nb::set_leak_warnings(false);
  m.attr("engine_version") = korvind::version();

  nb::enum_<korvind::sides>(m, "Sides")
      .value("both", korvind::sides::both)
      .value("left", korvind::sides::left)
      .value("right", korvind::sides::right);
  nb::enum_<korvind::peel_choice>(m, "Peel")
      .value("by_output", korvind::peel_choice::by_output)
      .value("linear", korvind::peel_choice::linear)
      .value("zero", korvind::peel_choice::zero);
  nb::enum_<korvind::background_choice>(m, "Background")
      .value("none", korvind::background_choice::none)
      .value("value", korvind::background_choice::value)
      .value("edge", korvind::background_choice::edge);
  nb::enum_<korvind::noise_model>(m, "Noise")
      .value("none", korvind::noise_model::none)
      .value("poisson", korvind::noise_model::poisson)
      .value("constant", korvind::noise_model::constant);
  nb::class_<korvind::settings>(m, "Settings")
      .def(nb::init<>())
      .def_rw("axis", &korvind::settings::axis)
      .def_rw("axis_auto", &korvind::settings::axis_auto)
      .def_rw("pixsize", &korvind::settings::pixsize)
      .def_rw("factor", &korvind::settings::factor)
      .def_rw("side", &korvind::settings::side)
      .def_rw("peel", &korvind::settings::peel)
      .def_rw("smooth", &korvind::settings::smooth)
      .def_rw("background", &korvind::settings::background)
      .def_rw("background_value", &korvind::settings::background_value)
      .def_rw("noise", &korvind::settings::noise)
      .def_rw("gain", &korvind::settings::gain)
      .def_rw("noise_sigma", &korvind::settings::noise_sigma)
      .def_rw("threads", &korvind::settings::threads);
  nb::class_<call_plan>(m, "Plan")
      .def(nb::init<>())
      .def_rw("settings", &call_plan::settings)
      .def_rw("out_type", &call_plan::out_type)
      .def_rw("maxval", &call_plan::maxval)
      .def_rw("project", &call_plan::project)
      .def_rw("image_check", &call_plan::image_check)
      .def_rw("notes", &call_plan::notes);

  nb::enum_<korvind::fault_kind>(m, "FaultKind")
      .value("none", korvind::fault_kind::none)
      .value("bad_settings", korvind::fault_kind::bad_settings)
      .value("bad_image", korvind::fault_kind::bad_image)
      .value("no_axis", korvind::fault_kind::no_axis)
      .value("out_of_memory", korvind::fault_kind::out_of_memory)
      .value("input", korvind::fault_kind::input)
      .value("output", korvind::fault_kind::output)
      .value("cancelled", korvind::fault_kind::cancelled)
      .value("busy", korvind::fault_kind::busy);
  nb::enum_<korvind::fault_place>(m, "FaultPlace")
      .value("run", korvind::fault_place::run)
      .value("image", korvind::fault_place::image)
      .value("row", korvind::fault_place::row);
  nb::enum_<korvind::setting_name>(m, "SettingName")
      .value("none", korvind::setting_name::none)
      .value("axis", korvind::setting_name::axis)
      .value("pixsize", korvind::setting_name::pixsize)
      .value("factor", korvind::setting_name::factor)
      .value("threads", korvind::setting_name::threads)
      .value("side", korvind::setting_name::side)
      .value("sample_type", korvind::setting_name::sample_type)
      .value("background", korvind::setting_name::background)
      .value("noise", korvind::setting_name::noise);
  nb::class_<korvind::fault>(m, "Fault")
      .def_ro("kind", &korvind::fault::kind)
      .def_ro("place", &korvind::fault::place)
      .def_ro("message", &korvind::fault::message)
      .def_ro("setting", &korvind::fault::setting)
      .def_ro("value", &korvind::fault::value)
      .def_ro("row", &korvind::fault::row)
      .def_ro("column", &korvind::fault::column);

  nb::enum_<korvind::note_kind>(m, "NoteKind")
      .value("clipped_samples", korvind::note_kind::clipped_samples)
      .value("doubtful_axis", korvind::note_kind::doubtful_axis)
      .value("useless_scaling", korvind::note_kind::useless_scaling);
  nb::enum_<korvind::scaling_problem>(m, "ScalingProblem")
      .value("none", korvind::scaling_problem::none)
      .value("pixsize_zero", korvind::scaling_problem::pixsize_zero)
      .value("factor_zero", korvind::scaling_problem::factor_zero)
      .value("pixsize_negative", korvind::scaling_problem::pixsize_negative)
      .value("factor_negative", korvind::scaling_problem::factor_negative);
  nb::class_<korvind::note>(m, "Note")
      .def_ro("kind", &korvind::note::kind)
      .def_ro("message", &korvind::note::message)
      .def_ro("clipped", &korvind::note::clipped)
      .def_ro("largest", &korvind::note::largest)
      .def_ro("axis", &korvind::note::axis)
      .def_ro("centre", &korvind::note::centre)
      .def_ro("confidence", &korvind::note::confidence)
      .def_ro("scaling", &korvind::note::scaling);

  nb::class_<korvind::axis_finding>(m, "Finding")
      .def_ro("found", &korvind::axis_finding::found)
      .def_ro("axis", &korvind::axis_finding::axis)
      .def_ro("centre", &korvind::axis_finding::centre)
      .def_ro("asymmetry", &korvind::axis_finding::asymmetry)
      .def_ro("confidence", &korvind::axis_finding::confidence)
      .def_ro("doubtful", &korvind::axis_finding::doubtful)
      .def_ro("why", &korvind::axis_finding::why);

  nb::class_<told>(m, "Told")
      .def_ro("out", &told::out)
      .def_ro("sigma", &told::sigma)
      .def_ro("residual", &told::residual)
      .def_ro("axes", &told::axes)
      .def_ro("zeroed", &told::zeroed)
      .def_ro("background", &told::background)
      .def_ro("clipped_each", &told::clipped_each)
      .def_ro("peel", &told::peel)
      .def_ro("plan_notes", &told::plan_notes)
      .def_ro("fault", &told::fault)
      .def_ro("frame", &told::frame)
      .def_ro("notes", &told::notes)
      .def_ro("clipped", &told::clipped)
      .def_ro("clipped_frames", &told::clipped_frames)
      .def_ro("largest", &told::largest);

  nb::class_<engine_handle>(m, "Engine")
      .def(nb::init<nb::object>(), nb::arg("planner"))
      .def("close", &engine_handle::close,
           "Joins the threads and frees the tables; False while a call is under way.")
      .def_ro("calls", &engine_handle::calls);

  m.def("invert", &invert, nb::arg("engine"), nb::arg("image"), nb::arg("output"),
        nb::arg("options"), nb::arg("out").none(), nb::arg("sigma_out").none(),
        nb::arg("residual_out").none(), nb::arg("return_sigma"), nb::arg("return_residual"),
        nb::arg("return_axis"), nb::arg("return_info"),
        "Inverts image on engine under the plan for output and options; see korvind.invert.");
  m.def("check_outputs", &check_outputs, nb::arg("settings"), nb::arg("out_type"),
        nb::arg("sigma"), nb::arg("residual"),
        "The fault of a call with these settings and outputs on any image, or None.");
  m.def("check_settings", &check_settings, nb::arg("settings"), nb::arg("samples"),
        "korvind::check_settings: (fault or None, notes).");
  m.def("plan_axis", &plan_axis, nb::arg("engine"), nb::arg("settings"), nb::arg("cols"),
        nb::arg("rows"), "The axis an image of cols x rows takes: (axis, fault or None).");
  m.def("find_axis", [](nb::handle image) { return find_mirror(image, false); },
        nb::arg("image"), "korvind::find_axis of a 2-D image read in place, or None for another.");
  m.def("find_row", [](nb::handle image) { return find_mirror(image, true); }, nb::arg("image"),
        "korvind::find_mirror_row of a 2-D image read in place, or None for another.");
  m.def("distributions", &distributions, nb::arg("values"), nb::arg("sigma").none(),
        nb::arg("axis"), nb::arg("row"), nb::arg("row_auto"), nb::arg("bin_width"),
        nb::arg("max_radius"), nb::arg("ranges"),
        "korvind::measure_distributions of a float32 slice: None, a Fault, or the arrays.");
  m.def("clipped_samples_text", &korvind::clipped_samples_text, nb::arg("clipped"),
        nb::arg("largest"), nb::arg("clipped_images") = 0, nb::arg("images") = 0,
        "The library's words for samples saved as maxval.");
}
