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
#include <vector>

namespace korvind {
// The library's own way into an engine (engine/engine_access.h), declared
// ahead of the exported names below so that it stays hidden with the rest.
struct engine_access;
}  // namespace korvind

// Built as a shared library, korvind hides every symbol but what this header
// declares.
#pragma GCC visibility push(default)

namespace korvind {

// ---------------------------------------------------------------- faults

enum class fault_kind {
  none,
  bad_settings,   // a setting the image cannot take (axis outside it, threads < 0, ...)
  bad_image,      // sizes, stride or sample type unusable
  no_axis,        // axis_auto, and the image shows no usable mirror axis
  out_of_memory,  // the tables and rows do not fit, or an allocation failed
  input,          // the row source failed (its message, after "row R of N: ")
  output,         // the row sink failed (its message as it gave it)
  cancelled,      // the cancel hook asked to stop
  busy,           // another call on the same engine is under way
};

// What the message is about, for a front end that numbers the images of a
// stream: the command line writes "image N: " before an image fault and
// "image N, " before a row fault, and nothing before a run fault.
enum class fault_place { run, image, row };

// The setting a fault or note is about, so that each front end can name it
// in its own terms (the command line a flag, Python an argument).
enum class setting_name { none, axis, pixsize, factor, threads, side, sample_type, background, noise };

// A fault as a value. message states the fact in the library's words
// (without any image number and without a remedy: "cannot find the axis:
// the image is flat"); the data say what it is about, so that each front end
// can add the remedy in its own terms ("give it with -axis N", "pass
// axis=N").
struct fault {
  fault_kind kind = fault_kind::none;
  fault_place place = fault_place::image;
  std::string message;
  setting_name setting = setting_name::none;  // bad_settings: the setting refused
  double value = 0.0;                         // bad_settings: its value
  int row = 0;                                // input: the row that failed, 1 ..
  int column = 0;  // input, a sample that is not finite: its column, 1 .. (0: none)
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
  // Optional, cols x rows floats, row r at residual + r * residual_stride
  // bytes (0: packed): the residual, the input
  // (less the background) minus the projection of the result under the same
  // ring model, per pixel, in input units: what the inversion does not
  // explain. Its projection takes the output's ring values as they are, so
  // with smoothing it shows what the smoothing blurs, with the zero peel what
  // the zeroing adds, and with neither it is 0 to rounding. 0 on a half that
  // is not inverted.
  float* residual = nullptr;
  std::ptrdiff_t residual_stride = 0;
  // Optional, cols x rows floats, row r at sigma + r * sigma_stride bytes
  // (0: packed), with a noise model,
  // the linear peel and values (f32, f64): the standard deviation of every
  // value, in its units, propagated exactly from the pixels' noise through
  // the peel and the smoothing (the covariances of neighbouring rings
  // included); on a column shared by both halves, of their mean with the
  // shared pixel's covariance. A half not inverted carries its pixels' own.
  float* sigma = nullptr;
  std::ptrdiff_t sigma_stride = 0;
};

// ---------------------------------------------------------------- settings

// Which halves are inverted: left (columns 0 .. axis-1) and/or right.
enum class sides { both, left, right };

// Which peel inverts the rings. linear keeps a ring value that comes out
// negative inside the peel: an unbiased estimate, noisier near the axis.
// zero sets it to 0 before the next column is solved: less noise, biased
// upwards on sparse, noisy images. by_output takes linear for values (f32,
// f64) and zero for samples (u8, u16, u32).
enum class peel_choice { by_output, linear, zero };

// What is taken from every sample before the peel: nothing, a given value,
// or a value estimated from the image's outermost columns (the median of the
// outer 5 % of columns on both sides, one column at least, over the rows the
// axis finder reads).
enum class background_choice { none, value, edge };

// The noise of the input pixels, taken as independent, from which the
// uncertainty of every value is propagated: none; Poisson counts scaled by a
// gain (variance = gain * sample, the sample before any background is taken
// off, negatives as 0); or a constant standard deviation in input units.
enum class noise_model { none, poisson, constant };

// The settings of one image; the defaults are the command line's.
struct settings {
  // Edge coordinates: column c spans [c, c + 1). A whole number a puts the
  // axis on the boundary left of column a (columns 0 .. a-1 form the left
  // half); N + 0.5 puts it through the centre of column N, which then belongs
  // to both halves. Any other fraction is refused. 0: the boundary at
  // cols / 2, rounded down.
  double axis = 0.0;
  bool axis_auto = false;  // find it from the image (find_axis), ignoring axis
  float pixsize = 0.1f;    // mm per pixel
  float factor = 1.0f;     // stretch factor
  sides side = sides::both;
  peel_choice peel = peel_choice::by_output;
  bool smooth = true;      // the 1/4, 1/2, 1/4 smoothing of the ring values
  background_choice background = background_choice::none;
  double background_value = 0.0;  // with background_choice::value, in input units
  noise_model noise = noise_model::none;  // for the uncertainty output (image_out::sigma)
  double gain = 1.0;         // poisson: samples per detected count
  double noise_sigma = 0.0;  // constant: the standard deviation of every sample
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
// 1024 of them and no more than 64 MiB of 32-bit samples (the rows the
// command line's "-axis auto" looks at). The axis is the boundary or the
// column centre nearer the centre estimated, whichever the image is
// symmetric about. Integer samples of any size and floating-point values
// alike; floats that are all whole numbers give what the same integer
// samples give, and values that are not finite are refused. Pure, any
// thread; the same answer on every machine.
axis_finding find_axis(const image_in& image);

// The horizontal mirror line of an image (symmetric top to bottom, as a
// photo-electron image is about its centre row), found as find_axis finds
// the vertical one, from every row: the axis field holds the row in edge
// coordinates (a whole number r is the boundary above row r, r + 0.5 the
// middle of row r), centre the sub-row estimate. Pure, any thread.
axis_finding find_mirror_row(const image_in& image);

// ---------------------------------------------------------------- distributions

// From an inverted slice (the float output, a photo-electron image's
// central plane) to what is published: per radius bin the speed
// distribution and the Legendre coefficients beta2 and beta4, and the same
// over radius ranges, each with its standard error. See the comment atop
// analysis/distributions.h for the model, the fit and the errors, and how
// they agree with PyAbel's Distributions(order=4, method='nearest').
struct distribution_settings {
  double axis = 0.0;         // the symmetry axis, edge coordinates: a whole or a half
  double row = 0.0;          // the centre row, edge coordinates: a whole or a half
  bool row_auto = false;     // find the centre row (find_mirror_row), ignoring row
  double bin_width = 1.0;    // radius step in pixels, > 0
  // The last bin's radius is at most this (pixels). Below 0: the largest
  // radius whose quarter circle lies within the folded slice, min(HOR, VER)
  // with HOR (VER) the distance from the centre to the farthest column
  // (row) centre: PyAbel's rmax='MIN'. At most the distance to the farthest
  // pixel centre.
  double max_radius = -1.0;
};

// A slice, read only: value (r, c) at values[r * stride + c], and its
// standard deviation at sigma[r * sigma_stride + c], or sigma null. Strides
// count floats, not bytes; 0 means cols.
struct slice_in {
  const float* values = nullptr;
  const float* sigma = nullptr;
  int rows = 0;
  int cols = 0;
  std::ptrdiff_t stride = 0;
  std::ptrdiff_t sigma_stride = 0;
};

// A ring over radii lo .. hi (pixels, both ends included).
struct radius_range {
  double lo = 0.0;
  double hi = 0.0;
};

// One range's summary, in the order the ranges were given.
struct range_summary {
  double lo = 0.0;
  double hi = 0.0;
  int first_bin = 0;  // the bins taken: first_bin .. last_bin
  int last_bin = 0;
  double intensity = 0.0;
  double intensity_error = 0.0;
  double beta2 = 0.0;
  double beta2_error = 0.0;
  double beta4 = 0.0;
  double beta4_error = 0.0;
  std::int64_t pixels = 0;
};

// The distributions of one slice: one entry per radius bin in each array
// (NaN where a bin could not be fitted), and the ranges' summaries.
struct distributions {
  double axis = 0.0;  // as used
  double row = 0.0;   // as used: given, or found
  std::vector<double> r, intensity, intensity_error, beta2, beta2_error, beta4, beta4_error;
  std::vector<std::int64_t> pixels;  // slice pixels in the bin
  std::vector<int> terms;            // Legendre terms fitted, 0 .. 3
  std::vector<range_summary> ranges;
};

// Measures the distributions of slice about s's axis and centre row (found
// with row_auto) into *out. Faults: bad_settings (an axis or row off the
// half-pixel grid or outside the slice, a bin width or range it cannot
// take), no_axis (row_auto, and no mirror row), bad_image (an empty slice, a
// value that is not finite, a negative sigma), out_of_memory.
fault measure_distributions(const slice_in& slice, const distribution_settings& s,
                            const std::vector<radius_range>& ranges, distributions* out);

// ---------------------------------------------------------------- notes and hooks

enum class note_kind {
  clipped_samples,       // samples output: some samples were saturated at maxval
  doubtful_axis,         // axis_auto found a doubtful axis, used all the same
  useless_scaling,       // pixsize or factor leave no usable inverted value
};

// What a useless_scaling note is about: which of pixsize and factor, and
// what it does to the output.
enum class scaling_problem { none, pixsize_zero, factor_zero, pixsize_negative, factor_negative };

// Something the caller may want to tell the user. message states the fact
// for one image, in the library's words, without a remedy; the data let a
// front end word it, and its remedy, in its own terms.
struct note {
  note_kind kind = note_kind::clipped_samples;
  std::string message;
  std::uint64_t clipped = 0;   // clipped_samples: how many
  std::uint32_t largest = 0;   // clipped_samples: the largest before saturation
  double axis = 0.0;           // doubtful_axis: the axis taken, edge coordinates
  double centre = 0.0;         // the centre found, in column coordinates
  double confidence = 0.0;     // doubtful_axis
  scaling_problem scaling = scaling_problem::none;  // useless_scaling
};

// The fact of samples saved as maxval: for one image (images 0), "N samples
// were above maxval and were saved as maxval (largest value L)"; for a
// stream, "N samples in M of K images were above ...". Every front end says
// it in these words and adds its own remedy.
std::string clipped_samples_text(std::uint64_t clipped, std::uint32_t largest,
                                 int clipped_images = 0, int images = 0);

// Optional per call. Both run on the calling thread: on_note when the note
// arises, cancel between windows of rows (a few ms to a few hundred ms apart
// for large images). cancel returning true stops the image: the call
// returns a fault of kind cancelled.
struct call_hooks {
  std::function<void(const note&)> on_note;
  std::function<bool()> cancel;
};

// The one check of the settings, made before any image: a fault of kind
// bad_settings (its setting and value set) for what no image can take:
// threads below 0, pixsize or factor not finite, or a weighting or value
// scale that single precision cannot hold (0 or infinite from finite,
// nonzero values). Otherwise none, and in *notes (when not null) a note of
// kind useless_scaling for what leaves every inverted value 0, infinite or
// of the wrong sign in the output: samples (the PGM output) or values. The
// engine makes the same check on every call and returns its fault; front
// ends call it once to word the notes their way.
fault check_settings(const settings& s, bool samples, std::vector<note>* notes);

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
  // For a sink that wants the residual (row_sink::wants_residual): where its
  // rows go, floats, as image_out::residual (strides in bytes).
  float* residual = nullptr;
  std::ptrdiff_t residual_stride = 0;
  // For a sink that wants the uncertainty (row_sink::wants_sigma).
  float* sigma = nullptr;
  std::ptrdiff_t sigma_stride = 0;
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
  // Whether place_rows gives a place for the residual's rows too.
  virtual bool wants_residual() const { return false; }
  // Whether it gives one for the uncertainty's rows (see image_out::sigma).
  virtual bool wants_sigma() const { return false; }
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
  double axis = 0.0;           // the axis used, in edge coordinates (settings::axis)
  float left_weight = 1.0f;    // the sides' weightings (samples = w / weighting)
  float right_weight = 1.0f;
  axis_finding finding;        // with axis_auto: what find_axis found
  peel_choice peel = peel_choice::zero;  // the peel that ran: linear or zero
  std::int64_t zeroed = 0;     // the zero peel: ring values it set to 0
  double background = 0.0;     // what was taken from every sample
  std::uint64_t clipped = 0;   // samples output: how many were saturated at maxval
  std::uint32_t largest = 0;   // samples output: the largest of those saturated, before
  int rows_done = 0;           // rows delivered to the output
};

// What an image of cols x rows will use under s, decided without touching
// any row: the window of rows a source is asked for, and the faults the
// call would give for the settings, an axis outside the image, or tables and
// rows beyond the machine's memory. The call itself gives the same faults
// after the sink's begin_image (the command line writes the image's header
// there, as it always has, before it says "out of memory"); a front end that
// must write nothing of an image that cannot be inverted checks them here
// first. With axis_auto the axis is not known yet: axis stays 0.
struct image_plan_summary {
  double axis = 0.0;
  float left_weight = 1.0f;
  float right_weight = 1.0f;
  double bytes = 0.0;          // tables, rows and scratch the image needs
  int window_rows = 0;         // rows the engine asks a source for at a time
};

// Owns what lives across calls: the worker threads (started at the first
// call that needs them), the path tables of the widths last used, the rows
// and the per-thread scratch, so that a sequence of calls costs what one
// long stream costs. Calls on one engine must not overlap: one that starts
// while another is under way returns a fault of kind busy at once, touching
// nothing; engines are independent of each other. Moving it is cheap (an engine moved from may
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

  // The forward projection of a radial distribution: values holds, for
  // each ring centre, v = factor * f in input units per mm, as the float
  // output of invert gives them (any sample type; pixsize and factor as
  // for invert), and out receives, as values (f32 or f64), the projection
  // of each half under the same ring model and geometry as the peel: the
  // image whose inversion f is. Each half's v becomes the ring value
  // (float)((double)v / s) with s the side's value scale, and is projected;
  // a column on an axis through its centre takes the mean of its halves'
  // projections. A half not projected (sides) carries its values. With
  // smoothing off and the linear peel, project(invert(x)) is x to rounding.
  // The peel, smoothing, background and noise settings play no part.
  result project(const settings& s, const image_in& values, const image_out& out,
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

#pragma GCC visibility pop

#endif
