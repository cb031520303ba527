// The extension module korvind._korvind: numpy arrays in, the engine's work
// done without the GIL, arrays and notes out. The Python package checks the
// arguments and allocates the result (korvind/_invert.py); this file only
// translates between the arrays and the engine, and faults into exceptions.

#include <Python.h>
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "korvind/korvind.h"

namespace nb = nanobind;

namespace {

using frames_in = nb::ndarray<nb::ro, nb::ndim<3>, nb::c_contig, nb::device::cpu>;
using frames_out = nb::ndarray<nb::ndim<3>, nb::c_contig, nb::device::cpu>;
using image_2d = nb::ndarray<nb::ro, nb::ndim<2>, nb::c_contig, nb::device::cpu>;

// Python delivers signals to its main thread only, so only a call made there
// polls for Ctrl-C; set when the module is imported.
unsigned long main_thread = 0;

// Taking the GIL back can wait for another Python thread's switch interval
// (5 ms), so the engine's cancel hook asks for it no more often than this.
constexpr auto signal_poll_interval = std::chrono::milliseconds(20);

bool sample_type_of(const nb::dlpack::dtype& dtype, korvind::sample_type* type) {
  if (dtype == nb::dtype<std::uint8_t>()) *type = korvind::sample_type::u8;
  else if (dtype == nb::dtype<std::uint16_t>()) *type = korvind::sample_type::u16;
  else if (dtype == nb::dtype<float>()) *type = korvind::sample_type::f32;
  else if (dtype == nb::dtype<double>()) *type = korvind::sample_type::f64;
  else return false;
  return true;
}

int checked_int(std::size_t n, const char* what) {
  if (n > static_cast<std::size_t>(INT32_MAX))
    throw nb::value_error((std::string("the image has too many ") + what).c_str());
  return static_cast<int>(n);
}

// A fault of the engine as the Python exception a caller expects, with the
// command line's text.
[[noreturn]] void raise_fault(const korvind::fault& error) {
  switch (error.kind) {
    case korvind::fault_kind::bad_settings:
    case korvind::fault_kind::bad_image:
    case korvind::fault_kind::no_axis:
    case korvind::fault_kind::input:
      throw nb::value_error(error.message.c_str());
    case korvind::fault_kind::out_of_memory:
      PyErr_SetString(PyExc_MemoryError, error.message.c_str());
      throw nb::python_error();
    default:
      throw std::runtime_error(error.message);
  }
}

// What a stack's call tells besides its values: the notes other than clipped
// samples (the caller words that one for the whole stack), and the clipping.
struct stack_notes {
  std::vector<std::string> notes;
  std::uint64_t clipped = 0;
  int clipped_frames = 0;
  std::uint32_t largest = 0;
};

// Inverts every frame of in into out (same shape; out's type chooses values
// or samples) on one engine, so its threads, tables and buffers serve the
// whole stack. With axis_auto the axis is found on the first frame and kept
// for the rest, as the command line's -all does.
nb::tuple invert_frames(const frames_in& in, frames_out& out, int axis, bool axis_auto,
                        float pixsize, float factor, bool left, bool right, int threads,
                        std::uint32_t maxval, bool linear) {
  korvind::sample_type in_type{};
  korvind::sample_type out_type{};
  if (!sample_type_of(in.dtype(), &in_type))
    throw nb::type_error("image must hold uint8, uint16, float32 or float64 values");
  if (!sample_type_of(out.dtype(), &out_type) || out_type == korvind::sample_type::f64)
    throw nb::type_error("the result must be of type uint8, uint16 or float32");
  for (std::size_t d = 0; d < 3; ++d)
    if (in.shape(d) != out.shape(d))
      throw nb::value_error("the result must have the image's shape");
  const std::size_t frames = in.shape(0);
  const int rows = checked_int(in.shape(1), "rows");
  const int cols = checked_int(in.shape(2), "columns");
  const std::size_t frame_in_bytes = in.shape(1) * in.shape(2) * korvind::sample_size(in_type);
  const std::size_t frame_out_bytes = in.shape(1) * in.shape(2) * korvind::sample_size(out_type);

  korvind::settings s;
  s.axis = axis;
  s.axis_auto = axis_auto;
  s.pixsize = pixsize;
  s.factor = factor;
  s.side = left && right ? korvind::sides::both : left ? korvind::sides::left : korvind::sides::right;
  s.linear = linear;
  s.threads = threads;

  stack_notes told;
  korvind::call_hooks hooks;
  hooks.on_note = [&told](const korvind::note& n) {
    if (n.kind != korvind::note_kind::clipped_samples) told.notes.push_back(n.message);
  };
  bool interrupted = false;
  if (PyThread_get_thread_ident() == main_thread) {
    auto last_poll = std::chrono::steady_clock::now();
    hooks.cancel = [&interrupted, last_poll]() mutable {
      const auto now = std::chrono::steady_clock::now();
      if (now - last_poll < signal_poll_interval) return false;
      last_poll = now;
      nb::gil_scoped_acquire gil;
      // A handler that raises (KeyboardInterrupt for Ctrl-C) leaves its
      // exception set; it is raised once the engine has stopped.
      interrupted = PyErr_CheckSignals() != 0;
      return interrupted;
    };
  }

  korvind::fault error;
  {
    nb::gil_scoped_release no_gil;
    korvind::engine engine;  // joined before the GIL is taken back
    const auto* in_bytes = static_cast<const unsigned char*>(in.data());
    auto* out_bytes = static_cast<unsigned char*>(out.data());
    for (std::size_t f = 0; f < frames && !error; ++f) {
      const korvind::image_in image{in_bytes + f * frame_in_bytes, in_type, cols, rows, 0};
      const korvind::image_out values{out_bytes + f * frame_out_bytes, out_type, 0, maxval};
      const korvind::result r = engine.invert(s, image, values, hooks);
      error = r.error;
      if (r.clipped > 0) {
        told.clipped += r.clipped;
        ++told.clipped_frames;
        if (r.largest > told.largest) told.largest = r.largest;
      }
      if (s.axis_auto && !error) {
        s.axis_auto = false;
        s.axis = r.axis;
      }
    }
  }
  if (interrupted) throw nb::python_error();
  if (error) raise_fault(error);
  return nb::make_tuple(told.notes, told.clipped, told.clipped_frames, told.largest);
}

// The axis finding of a 2-D image: (boundary, centre, confidence, doubtful,
// on_column_centre, why); an image without a usable mirror raises
// ValueError with the command line's text.
nb::tuple find_axis(const image_2d& image) {
  korvind::sample_type type{};
  if (!sample_type_of(image.dtype(), &type))
    throw nb::type_error("image must hold uint8, uint16, float32 or float64 values");
  const korvind::image_in in{image.data(), type, checked_int(image.shape(1), "columns"),
                             checked_int(image.shape(0), "rows"), 0};
  korvind::axis_finding found;
  {
    nb::gil_scoped_release no_gil;
    found = korvind::find_axis(in);
  }
  if (!found.found)
    throw nb::value_error(
        ("cannot find the axis: " + found.why + "; give it with -axis N").c_str());
  // Until the inversion takes an axis through a column centre, the boundary
  // nearer the centre, as the engine inverts about.
  const int boundary = static_cast<int>(std::floor(found.centre + 0.5));
  return nb::make_tuple(boundary, found.centre, found.confidence, found.doubtful,
                        found.axis != std::floor(found.axis),
                        found.doubtful ? found.why : std::string());
}

}  // namespace

NB_MODULE(_korvind, m) {
  main_thread = nb::cast<unsigned long>(
      nb::module_::import_("threading").attr("main_thread")().attr("ident"));
  m.attr("engine_version") = korvind::version();
  m.def("invert_frames", &invert_frames, nb::arg("frames").noconvert(),
        nb::arg("out").noconvert(), nb::kw_only(), nb::arg("axis"), nb::arg("axis_auto"),
        nb::arg("pixsize"), nb::arg("factor"), nb::arg("left"), nb::arg("right"),
        nb::arg("threads"), nb::arg("maxval"), nb::arg("linear"),
        "Inverts frames (frames, rows, cols) into out; see korvind.invert.");
  m.def("find_axis", &find_axis, nb::arg("image").noconvert(),
        "The axis finding of a 2-D image; see korvind.find_axis.");
}
