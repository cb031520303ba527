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

// The frames of an array the engine can read where it lies: 2-D (one frame)
// or 3-D, C-contiguous, aligned, in native byte order, of a sample type it
// reads. Anything else the package copies into such an array first.
struct frames_view {
  PyArrayObject* array = nullptr;
  const unsigned char* data = nullptr;
  korvind::sample_type type{};
  int ndim = 0;
  npy_intp dims[3] = {};
  std::size_t count = 0;
  npy_intp rows = 0;
  npy_intp cols = 0;
};

bool view_of(nb::handle object, frames_view* v) {
  if (!PyArray_Check(object.ptr())) return false;
  v->array = reinterpret_cast<PyArrayObject*>(object.ptr());
  v->ndim = PyArray_NDIM(v->array);
  if ((v->ndim != 2 && v->ndim != 3) || !PyArray_ISCARRAY_RO(v->array) ||
      !sample_type_of(PyArray_TYPE(v->array), &v->type))
    return false;
  v->data = static_cast<const unsigned char*>(PyArray_DATA(v->array));
  for (int d = 0; d < v->ndim; ++d) v->dims[d] = PyArray_DIMS(v->array)[d];
  v->count = v->ndim == 3 ? static_cast<std::size_t>(v->dims[0]) : 1;
  v->rows = v->dims[v->ndim - 2];
  v->cols = v->dims[v->ndim - 1];
  return true;
}

korvind::fault too_large(const frames_view& v) {
  korvind::fault f;
  f.kind = korvind::fault_kind::bad_image;
  f.message = "the image has " + std::to_string(v.rows) + " rows and " + std::to_string(v.cols) +
              " columns: the engine takes at most " + std::to_string(INT32_MAX) + " of each";
  return f;
}

// Whether out can take the result of in as numpy type typenum where it lies.
bool fits_result(nb::handle out, const frames_view& in, int typenum) {
  if (!PyArray_Check(out.ptr())) return false;
  auto* array = reinterpret_cast<PyArrayObject*>(out.ptr());
  if (!PyArray_ISCARRAY(array) || PyArray_TYPE(array) != typenum ||
      PyArray_NDIM(array) != in.ndim)
    return false;
  for (int d = 0; d < in.ndim; ++d)
    if (PyArray_DIMS(array)[d] != in.dims[d]) return false;
  return true;
}

nb::object new_array(int ndim, const npy_intp* dims, int typenum) {
  PyObject* array = PyArray_SimpleNew(ndim, const_cast<npy_intp*>(dims), typenum);
  if (array == nullptr) throw nb::python_error();
  return nb::steal(array);
}

void* data_of(const nb::object& array) {
  return PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.ptr()));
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
// be told once for the stack), and the result and the axes to hand back if
// no fault is raised.
struct told {
  nb::object out;
  nb::object axes = nb::none();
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

// Inverts every frame of image (rows, cols) or (frames, rows, cols) on
// handle's engine under the plan for output and options, into a new array
// of the image's shape and the plan's type; with return_axis it writes the
// axis each frame took into a new int array. With axis_auto the axis is
// found on the first frame and kept for the rest, as the command line's
// -all does. Ctrl-C is polled between windows of rows and between frames.
//
// out, when not None, is where the result goes instead of a new array: an
// array of the image's shape and the plan's type, C-contiguous, aligned,
// writeable and in native byte order.
//
// Returns None when image is not an array the engine reads where it lies
// (view_of) or out not one it writes where it lies, for the package to copy
// the image into one or to say what is wrong with out; the result, or
// (result, axes), when there is nothing to tell; else a Told. What the
// plan's translation or image check raises goes to the caller.
nb::object invert(engine_handle& h, nb::handle image, nb::handle output, bool return_axis,
                  nb::dict options, nb::handle out) {
  frames_view in;
  if (!view_of(image, &in)) return nb::none();
  const nb::object kept =
      h.plan_for(PyArray_TYPE(in.array), nb::handle(reinterpret_cast<PyObject*>(
                                              PyArray_DESCR(in.array))),
                 output, options);
  const call_plan& plan = nb::cast<const call_plan&>(kept);
  if (!plan.image_check.is_none()) plan.image_check(image);
  korvind::sample_type out_sample{};
  if (!sample_type_of(plan.out_type, &out_sample) || out_sample == korvind::sample_type::f64)
    throw nb::type_error("the result must be of type uint8, uint16 or float32");

  told t;
  if (out.is_none()) {
    t.out = new_array(in.ndim, in.dims, plan.out_type);
  } else {
    if (!fits_result(out, in, plan.out_type)) return nb::none();
    t.out = nb::borrow(out);
  }
  const npy_intp count = static_cast<npy_intp>(in.count);
  if (return_axis) t.axes = new_array(1, &count, NPY_INT);
  if (!plan.notes.is_none()) t.plan_notes = plan.notes;
  if (in.rows > INT32_MAX || in.cols > INT32_MAX) t.fault = too_large(in);

  korvind::settings s = plan.settings;
  const int rows = static_cast<int>(in.rows);
  const int cols = static_cast<int>(in.cols);
  const std::size_t pixels = static_cast<std::size_t>(in.rows) * static_cast<std::size_t>(in.cols);
  const std::size_t frame_in_bytes = pixels * korvind::sample_size(in.type);
  const std::size_t frame_out_bytes = pixels * korvind::sample_size(out_sample);
  auto* out_bytes = static_cast<unsigned char*>(data_of(t.out));
  int* axes = return_axis ? static_cast<int*>(data_of(t.axes)) : nullptr;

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
      const korvind::image_in frame_in{in.data + frame * frame_in_bytes, in.type, cols, rows, 0};
      const korvind::image_out frame_out{out_bytes + frame * frame_out_bytes, out_sample, 0,
                                         plan.maxval};
      const korvind::result r = engine.invert(s, frame_in, frame_out, hooks);
      if (r.error) {
        t.fault = r.error;
        t.frame = frame;
        break;
      }
      if (axes != nullptr) axes[frame] = r.axis;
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
  if (!t.fault && t.notes.empty() && t.clipped == 0 && t.plan_notes.is_none())
    return return_axis ? nb::make_tuple(t.out, t.axes) : t.out;
  return nb::cast(std::move(t));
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
// width for 0), or the fault its plan gives: an axis outside the image,
// tables beyond the machine's memory.
std::pair<int, std::optional<korvind::fault>> plan_axis(engine_handle& h,
                                                        const korvind::settings& s, int cols,
                                                        int rows) {
  korvind::fault error;
  const korvind::image_plan_summary summary = h.get().plan(s, cols, rows, &error);
  if (error) return {summary.axis, std::move(error)};
  return {summary.axis, std::nullopt};
}

// The axis finding of a 2-D image the engine reads where it lies (None for
// another, for the package to copy it into one).
nb::object find_axis(nb::handle image) {
  frames_view in;
  if (!view_of(image, &in) || in.ndim != 2) return nb::none();
  if (in.rows > INT32_MAX || in.cols > INT32_MAX)
    throw nb::value_error(too_large(in).message.c_str());
  const korvind::image_in whole{in.data, in.type, static_cast<int>(in.cols),
                                static_cast<int>(in.rows), 0};
  korvind::axis_finding found;
  {
    nb::gil_scoped_release no_gil;
    found = korvind::find_axis(whole);
  }
  return nb::cast(std::move(found));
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
  nb::class_<korvind::settings>(m, "Settings")
      .def(nb::init<>())
      .def_rw("axis", &korvind::settings::axis)
      .def_rw("axis_auto", &korvind::settings::axis_auto)
      .def_rw("pixsize", &korvind::settings::pixsize)
      .def_rw("factor", &korvind::settings::factor)
      .def_rw("side", &korvind::settings::side)
      .def_rw("peel", &korvind::settings::peel)
      .def_rw("threads", &korvind::settings::threads);
  nb::class_<call_plan>(m, "Plan")
      .def(nb::init<>())
      .def_rw("settings", &call_plan::settings)
      .def_rw("out_type", &call_plan::out_type)
      .def_rw("maxval", &call_plan::maxval)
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
  nb::enum_<korvind::setting_name>(m, "SettingName")
      .value("none", korvind::setting_name::none)
      .value("axis", korvind::setting_name::axis)
      .value("pixsize", korvind::setting_name::pixsize)
      .value("factor", korvind::setting_name::factor)
      .value("threads", korvind::setting_name::threads)
      .value("side", korvind::setting_name::side)
      .value("sample_type", korvind::setting_name::sample_type);
  nb::class_<korvind::fault>(m, "Fault")
      .def_ro("kind", &korvind::fault::kind)
      .def_ro("message", &korvind::fault::message)
      .def_ro("setting", &korvind::fault::setting)
      .def_ro("value", &korvind::fault::value)
      .def_ro("row", &korvind::fault::row);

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
      .def_ro("axes", &told::axes)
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
        nb::arg("return_axis"), nb::arg("options"), nb::arg("out").none(),
        "Inverts image on engine under the plan for output and options; see korvind.invert.");
  m.def("check_settings", &check_settings, nb::arg("settings"), nb::arg("samples"),
        "korvind::check_settings: (fault or None, notes).");
  m.def("plan_axis", &plan_axis, nb::arg("engine"), nb::arg("settings"), nb::arg("cols"),
        nb::arg("rows"), "The axis an image of cols x rows takes: (axis, fault or None).");
  m.def("find_axis", &find_axis, nb::arg("image"),
        "korvind::find_axis of a C-contiguous 2-D image, or None for another.");
  m.def("clipped_samples_text", &korvind::clipped_samples_text, nb::arg("clipped"),
        nb::arg("largest"), nb::arg("clipped_images") = 0, nb::arg("images") = 0,
        "The library's words for samples saved as maxval.");
}
