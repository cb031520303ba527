#ifndef KORVIND_KORVIND_H
#define KORVIND_KORVIND_H

// The korvind engine: Abel inversion by onion peeling of images held in
// memory or streamed row by row, bit for bit what the command line computes.
//
//   korvind::engine e;                        // owns threads, tables, scratch
//   korvind::settings s;                      // the command line's defaults
//   korvind::image_in in{pixels, korvind::sample_type::u16, cols, rows};
//   std::vector<float> values(cols * rows);
//   korvind::image_out out{values.data(), korvind::sample_type::f32};
//   korvind::result r = e.invert(s, in, out);
//   if (r.error) std::fprintf(stderr, "%s\n", r.error.message.c_str());
//
// Nothing here writes to a standard stream or ends the process: every fault
// comes back as a value, and an engine stays usable after one. One engine
// serves one thread at a time; engines on different threads are independent.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace korvind {

// ---------------------------------------------------------------- faults

enum class fault_kind {
  none,
  bad_settings,   // a setting the image cannot take (axis outside it, threads < 0)
  bad_image,      // sizes, stride or sample type unusable
  no_axis,        // axis_auto, and the image shows no usable mirror axis
  out_of_memory,  // the tables and rows do not fit, or an allocation failed
  input,          // the row source failed (its message, after "row R of N: ")
  output,         // the row sink failed (its message as it gave it)
  cancelled,      // the cancel hook asked to stop
};

// What the message is about, for a front end that numbers the images of a
// stream: the command line writes "image N: " before an image fault and
// "image N, " before a row fault, and nothing before a run fault.
enum class fault_place { run, image, row };

// A fault as a value. message is the text the command line prints after
// "korvind: " (without any image number): the same words in both front ends.
struct fault {
  fault_kind kind = fault_kind::none;
  fault_place place = fault_place::image;
  std::string message;
  explicit operator bool() const { return kind != fault_kind::none; }
};

// ---------------------------------------------------------------- images

// Integer samples (u8, u16, u32) or floating-point values (f32, f64), native
// byte order. Inputs become single precision as the command line's samples
// do: exact up to 2^24, rounded to nearest beyond.
enum class sample_type { u8, u16, u32, f32, f64 };

inline std::size_t sample_size(sample_type type) {
  switch (type) {
    case sample_type::u8: return 1;
    case sample_type::u16: return 2;
    case sample_type::f64: return 8;
    default: return 4;
  }
}

// Rows of one image, read only: row r starts at data + r * stride bytes, and
// column 0 is the leftmost. stride 0 means cols * sample_size(type).
struct image_in {
  const void* data = nullptr;
  sample_type type = sample_type::u16;
  int cols = 0;
  int rows = 0;
  std::ptrdiff_t stride = 0;
};

// Where the result goes: cols x rows of the input, row r at data + r * stride
// bytes (0: packed). The type chooses what is written:
//  - f32 or f64, the values: an inverted side's value at each ring is
//    v = (float)((double)w * s) with s = (double)factor / (2.0 * (double)pixsize),
//    w the single-precision smoothed ring value (f64 holds the same float,
//    widened). No truncation, no clipping. A side not inverted carries its
//    input converted to single precision.
//  - u8, u16 or u32, the samples the command line's PGM output carries:
//    w divided by the side's weighting in double, truncated toward zero, 0
//    where negative, not a number or past 2^31 - 1, then saturated at maxval
//    (0: the type's largest, 255, 65535 or 4294967295) and counted, with
//    the largest of those saturated.
struct image_out {
  void* data = nullptr;
  sample_type type = sample_type::f32;
  std::ptrdiff_t stride = 0;
  std::uint32_t maxval = 0;
};

// ---------------------------------------------------------------- settings

// Which halves are inverted: left (columns 0 .. axis-1) and/or right.
enum class sides { both, left, right };

// The settings of one image; the defaults are the command line's.
struct settings {
  int axis = 0;            // the boundary left of column `axis`; 0: cols / 2
  bool axis_auto = false;  // find it from the image (find_axis), ignoring axis
  float pixsize = 0.1f;    // mm per pixel
  float factor = 1.0f;     // stretch factor
  sides side = sides::both;
  bool linear = false;     // keep negative ring values inside the peel
  int threads = 0;         // threads that invert; 0: every core the process may use
};

// ---------------------------------------------------------------- the axis

// Where an image is most nearly mirror-symmetric. Column c spans [c, c+1):
// positions are edge coordinates, a whole number a the boundary left of
// column a, N.5 the centre of column N.
struct axis_finding {
  bool found = false;       // false: refused, and why says why
  double axis = 0.0;        // the axis taken, edge coordinates: whole = boundary, N.5 = centre of column N
  double centre = 0.0;      // sub-column estimate, within a quarter column of axis
  double asymmetry = 1.0;   // share of the structure left unmatched (0 perfect)
  double confidence = 0.0;  // 0 .. 1; below 0.5 the finding is doubtful
  bool doubtful = false;    // shaky enough to tell the user even when quiet
  std::string why;          // the refusal, or what makes it doubtful
};

// Finds the vertical mirror axis of an image from its leading rows: at most
// 2048 of them and no more than 64 MiB of 32-bit samples (the rows the
// command line's "-axis auto" looks at). The axis is the boundary or the
// column centre nearer the centre estimated, whichever the image is
// symmetric about. Integer samples of any size and floating-point values
// alike; floats that are all whole numbers give what the same integer
// samples give, and values that are not finite are refused. Pure, any
// thread; the same answer on every machine.
axis_finding find_axis(const image_in& image);

// ---------------------------------------------------------------- notes and hooks

enum class note_kind {
  clipped_samples,       // samples output: some samples were saturated at maxval
  doubtful_axis,         // axis_auto found a doubtful axis, used all the same
  axis_on_column_centre, // axis_auto: the centre lies half a column from the boundary
};

// Something the caller may want to tell the user; message is the command
// line's text for one image of a run, without "korvind: ".
struct note {
  note_kind kind = note_kind::clipped_samples;
  std::string message;
};

// Optional per call. Both run on the calling thread: on_note when the note
// arises, cancel between windows of rows (a few ms to a few hundred ms apart
// for large images). cancel returning true stops the image: the call
// returns a fault of kind cancelled.
struct call_hooks {
  std::function<void(const note&)> on_note;
  std::function<bool()> cancel;
};

// ---------------------------------------------------------------- streaming

// A block of rows handed across: row r at data + r * stride bytes.
struct rows_in {
  const void* data = nullptr;
  sample_type type = sample_type::u16;
  std::ptrdiff_t stride = 0;
};
struct rows_out {
  void* data = nullptr;
  std::ptrdiff_t stride = 0;
};

// Where the rows of a streamed image come from. The engine calls it on the
// calling thread, top to bottom, a window of rows at a time.
class row_source {
 public:
  virtual ~row_source() = default;
  // Hands over rows top .. top+n-1 (cols each) in *rows, memory of the
  // source's that stays valid until its next call, n being what it returns:
  // 1 .. count (a source may hand a window over a row at a time). When row
  // top+n cannot be had it sets *error (kind input, message the reason
  // without a row number): the engine inverts and delivers the rows before
  // it and returns "row R of N: <message>".
  virtual int next_rows(int top, int count, rows_in* rows, fault* error) = 0;
};

struct result;

// Where the rows of the result go, in order, a window at a time, on the
// calling thread. out_type() fixes what is written (as in image_out).
class row_sink {
 public:
  virtual ~row_sink() = default;
  virtual sample_type out_type() const = 0;
  virtual std::uint32_t out_maxval() const { return 0; }
  // Called once per image, when its axis (found, with axis_auto) and
  // weightings are settled and before its memory is checked and any row
  // comes: a front end writes its header and report here. A fault returned
  // ends the image with it.
  virtual fault begin_image(const result& settled);
  // Memory of the sink's for rows top .. top+n-1 of the result, n being
  // what it returns: 1 .. count (a sink may take a window a row at a time).
  virtual int place_rows(int top, int count, rows_out* where) = 0;
  // Rows top .. top+n-1, last placed, are filled; a fault returned (kind
  // output) ends the image with it.
  virtual fault rows_done(int top, int n) = 0;
  // Every row of a window is done, the first `done` rows of the image in
  // all: a sink that writes a window at a time writes here. Also after the
  // rows before a row that could not be read.
  virtual fault window_done(int done);
};

// ---------------------------------------------------------------- the engine

// What one call did.
struct result {
  fault error;                 // kind none: the image is complete
  int axis = 0;                // the axis used
  float left_weight = 1.0f;    // the sides' weightings (samples = w / weighting)
  float right_weight = 1.0f;
  axis_finding finding;        // with axis_auto: what find_axis found
  std::uint64_t clipped = 0;   // samples output: how many were saturated at maxval
  std::uint32_t largest = 0;   // samples output: the largest of those saturated, before
  int rows_done = 0;           // rows delivered to the output
};

// What an image of cols x rows will use under s, decided without touching
// any row: the command line checks it before it writes anything. A fault
// for an axis outside the image or tables and rows beyond the machine's
// memory. With axis_auto the axis is not known yet: axis stays 0.
struct image_plan_summary {
  int axis = 0;
  float left_weight = 1.0f;
  float right_weight = 1.0f;
  double bytes = 0.0;          // tables, rows and scratch the image needs
  int window_rows = 0;         // rows the engine asks a source for at a time
};

// Owns what lives across calls: the worker threads (started at the first
// call that needs them), the path tables of the widths last used, the rows
// and the per-thread scratch, so that a sequence of calls costs what one
// long stream costs. Calls on one engine must not overlap; engines are
// independent of each other. Moving it is cheap (an engine moved from may
// only be assigned to or destroyed); destroying it joins its threads.
class engine {
 public:
  engine();
  ~engine();
  engine(engine&&) noexcept;
  engine& operator=(engine&&) noexcept;
  engine(const engine&) = delete;
  engine& operator=(const engine&) = delete;

  image_plan_summary plan(const settings& s, int cols, int rows, fault* error);

  // Inverts one image held in memory into out (cols x rows of out.type).
  result invert(const settings& s, const image_in& in, const image_out& out,
                const call_hooks& hooks = {});

  // Inverts one image of cols x rows streamed from source to sink, with up
  // to three windows of rows in flight: the calling thread reads the next
  // and writes the last while the workers invert. Memory does not grow with
  // rows.
  result invert(const settings& s, int cols, int rows, row_source& source, row_sink& sink,
                const call_hooks& hooks = {});

  struct state;  // defined inside the library

 private:
  friend struct engine_access;
  std::unique_ptr<state> state_;
};

// "korvind 1.9" and the like: the library's version.
const char* version();

}  // namespace korvind

#endif
