// The fast engine against the reference solve, through the public calls. An
// image and settings drawn from the input are inverted (in memory or
// streamed) or projected by an engine that runs the fast kernels, once for
// every instruction-set variant this machine runs, and by one that runs the
// plain reference peel (engine_access::set_solver); every output plane
// (values or samples, sigma, residual) and every field of the result must
// agree bit for bit. The first difference aborts.
//
// The variants also differ in what may not matter: the thread count, and
// whether the image comes in memory or streamed in chunks of rows. Both
// engines live across inputs, so their tables, pools and scratch serve
// images of every width one after another, as a long stream's do.
//
// Input layout: 13 bytes of settings (see draw_case), then the bytes the
// pixels are taken from, over and over when the image needs more.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_access.h"
#include "inversion/invert_rows_batched.h"
#include "inversion/propagate_noise_rows.h"
#include "korvind/korvind.h"

namespace {

using korvind::sample_type;

// O(rows * cols^2) per call, several calls per input: a few ms each.
constexpr int max_cols = 300;
constexpr int max_rows = 64;
const char* const isa_names[] = {"generic", "avx2", "avx512"};

struct byte_reader {
  const std::uint8_t* p;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t next() { return at < size ? p[at++] : 0; }
};

// How a call hands its image over.
enum class call_kind { in_memory, streamed, project };

// One image and what is asked of it.
struct fuzz_case {
  int cols = 0;
  int rows = 0;
  sample_type in_type = sample_type::u16;
  sample_type out_type = sample_type::f32;
  std::uint32_t maxval = 0;
  korvind::settings s;
  bool sigma = false;
  bool residual = false;
  call_kind call = call_kind::in_memory;
  bool padded = false;       // strides longer than a row, the gap checked untouched
  int source_chunk = 0;      // streamed: rows a source hands over at most (0: all asked)
  int sink_chunk = 0;        // streamed: rows a sink places at most (0: all asked)
  int source_fails_at = -1;  // streamed: the row the source cannot give
  int sink_fails_after = -1; // streamed: the sink refuses once past this many rows
  std::vector<unsigned char> pixels;  // rows x in_stride bytes
  std::size_t in_stride = 0;
};

const sample_type types[] = {sample_type::u8, sample_type::u16, sample_type::u32,
                             sample_type::f32, sample_type::f64};

// Each table holds the usual values, the edges and a few that must be refused.
const float pixsizes[] = {0.1f, 1.0f, 0.07f, 2.5e-3f, -0.1f, 0.0f, 1e-30f, 3.0f};
const float factors[] = {1.0f, -1.5f, 0.5f, 2.0f, 0.0f, 1e30f, 1.0f, 7.0f};
const double gains[] = {1.0, 2.5, 0.5, 1e-3, 100.0, 0.0, -1.0, 1.0};
const double noise_sigmas[] = {0.0, 1.0, 3.5, 1e3, -1.0, 0.25, 1e-3, 2.0};
const std::uint32_t maxvals[] = {0, 255, 1000, 1};

double draw_axis(int mode, int column, int cols) {
  switch (mode) {
    case 0: return 0.0;  // the default: the boundary at cols / 2
    case 1: return static_cast<double>(column % (cols + 1));
    case 2:
    case 3: return static_cast<double>(column % (cols > 0 ? cols : 1)) + 0.5;
    case 4: return 0.5;  // the first column's centre
    case 5: return cols - 0.5;  // the last column's centre
    case 6: return static_cast<double>(cols);
    case 7: {
      // Off the grid or outside the image: refused alike by both.
      const double refused[] = {-1.0, cols + 1.0, 2.25, std::nan("")};
      return refused[column % 4];
    }
    default: return 0.0;  // 8: found from the image
  }
}

// Byte by byte: 0-1 columns (9 bits) and rows; 2 sample types; 3-4 the
// axis; 5 peel, smoothing, background and side; 6 noise, side planes and the
// call; 7 threads; 8 pixsize and factor; 9 the background value; 10 gain,
// noise sigma and maxval; 11-12 how a stream is cut and where it fails.
fuzz_case draw_case(const std::uint8_t* data, std::size_t size) {
  byte_reader in{data, size};
  fuzz_case c;
  const int b0 = in.next(), b1 = in.next();
  c.cols = (b0 | (b1 & 1) << 8) % (max_cols + 1);
  c.rows = (b1 >> 1) % (max_rows + 1);
  const int b2 = in.next();
  c.in_type = types[b2 % 5];
  c.out_type = types[(4 - (b2 / 5) % 5)];  // values first
  const int axis_mode = in.next() % 9, axis_column = in.next();
  korvind::settings& s = c.s;
  s.axis = draw_axis(axis_mode, axis_column, c.cols);
  s.axis_auto = axis_mode == 8;
  const int b5 = in.next();
  const korvind::peel_choice peels[] = {korvind::peel_choice::by_output,
                                        korvind::peel_choice::linear, korvind::peel_choice::zero,
                                        korvind::peel_choice::by_output};
  s.peel = peels[b5 & 3];
  s.smooth = (b5 & 4) == 0;
  const korvind::background_choice backgrounds[] = {
      korvind::background_choice::none, korvind::background_choice::value,
      korvind::background_choice::edge, korvind::background_choice::none};
  s.background = backgrounds[b5 >> 3 & 3];
  const korvind::sides sides[] = {korvind::sides::both, korvind::sides::left,
                                  korvind::sides::right, korvind::sides::both};
  s.side = sides[b5 >> 5 & 3];
  const int b6 = in.next();
  const korvind::noise_model models[] = {korvind::noise_model::none, korvind::noise_model::poisson,
                                         korvind::noise_model::constant,
                                         korvind::noise_model::poisson};
  s.noise = models[b6 & 3];
  c.sigma = (b6 & 4) != 0;
  c.residual = (b6 & 8) != 0;
  const call_kind calls[] = {call_kind::in_memory, call_kind::streamed, call_kind::project,
                             call_kind::streamed};
  c.call = calls[b6 >> 4 & 3];
  c.padded = (b6 & 64) != 0;
  s.threads = in.next() % 17;
  const int b8 = in.next();
  s.pixsize = pixsizes[b8 & 7];
  s.factor = factors[b8 >> 3 & 7];
  s.background_value = static_cast<std::int8_t>(in.next()) * 0.75;
  const int b10 = in.next();
  s.gain = gains[b10 & 7];
  s.noise_sigma = noise_sigmas[b10 >> 3 & 7];
  c.maxval = maxvals[b10 >> 6];
  const int b11 = in.next(), b12 = in.next();
  if (c.call == call_kind::streamed) {
    c.source_chunk = b11 & 7;
    c.sink_chunk = b11 >> 3 & 7;
    if (b11 & 64) c.source_fails_at = b12 % (c.rows + 1);
    if (b11 & 128) c.sink_fails_after = (b12 >> 2) % (c.rows + 1);
  }

  const std::size_t sample = korvind::sample_size(c.in_type);
  c.in_stride = static_cast<std::size_t>(c.cols) * sample + (c.padded ? 3 * sample : 0);
  c.pixels.assign(c.in_stride * static_cast<std::size_t>(c.rows), 0);
  const std::uint8_t* pool = data + in.at;
  const std::size_t pool_size = size - std::min(size, in.at);
  std::size_t drawn = 0;
  if (pool_size > 0)
    for (unsigned char& b : c.pixels) b = pool[drawn++ % pool_size];
  return c;
}

// Where one call's results go: the output plane, bytes; the side planes,
// floats; each with its stride, gaps filled so that a write into one shows.
struct planes {
  std::vector<unsigned char> out;
  std::vector<float> residual;
  std::vector<float> sigma;
  std::size_t out_stride = 0;    // bytes
  std::size_t plane_stride = 0;  // floats (the engine's strides count bytes)
};

planes make_planes(const fuzz_case& c) {
  planes p;
  const std::size_t cols = static_cast<std::size_t>(c.cols), rows = static_cast<std::size_t>(c.rows);
  p.out_stride = cols * korvind::sample_size(c.out_type) + (c.padded ? 8 : 0);
  p.plane_stride = cols + (c.padded ? 2 : 0);
  // One element more, so that a plane asked for is never a null pointer,
  // which would mean "not asked for" even for an image of no rows.
  p.out.assign(p.out_stride * rows + 1, 0xa5);
  if (c.residual) p.residual.assign(p.plane_stride * rows + 1, -7.0f);
  if (c.sigma) p.sigma.assign(p.plane_stride * rows + 1, -7.0f);
  return p;
}

// A source that hands the rows over in chunks, in order, and may run dry.
class chunk_source : public korvind::row_source {
 public:
  explicit chunk_source(const fuzz_case& c) : c_(c) {}
  int next_rows(int top, int count, korvind::rows_in* rows, korvind::fault* error) override {
    // Top to bottom, each row once, a failed row asked for no more.
    if (top != next_ || count < 1 || top + count > c_.rows || failed_) std::abort();
    int n = c_.source_chunk > 0 ? std::min(count, c_.source_chunk) : count;
    if (c_.source_fails_at >= 0) {
      n = std::min(n, c_.source_fails_at - top);
      if (n <= 0) {
        failed_ = true;
        error->kind = korvind::fault_kind::input;
        error->message = "the source ran dry";
        return 0;
      }
    }
    rows->data = c_.pixels.data() + static_cast<std::size_t>(top) * c_.in_stride;
    rows->type = c_.in_type;
    rows->stride = static_cast<std::ptrdiff_t>(c_.in_stride);
    next_ = top + n;
    return n;
  }

 private:
  const fuzz_case& c_;
  int next_ = 0;
  bool failed_ = false;
};

// A sink that places rows in chunks into planes and may refuse.
class chunk_sink : public korvind::row_sink {
 public:
  chunk_sink(const fuzz_case& c, planes* p) : c_(c), p_(p) {}
  sample_type out_type() const override { return c_.out_type; }
  std::uint32_t out_maxval() const override { return c_.maxval; }
  bool wants_residual() const override { return c_.residual; }
  bool wants_sigma() const override { return c_.sigma; }
  int place_rows(int top, int count, korvind::rows_out* where) override {
    if (top != done_ || count < 1 || top + count > c_.rows) std::abort();
    const std::size_t r = static_cast<std::size_t>(top);
    where->data = p_->out.data() + r * p_->out_stride;
    where->stride = static_cast<std::ptrdiff_t>(p_->out_stride);
    if (c_.residual) {
      where->residual = p_->residual.data() + r * p_->plane_stride;
      where->residual_stride = static_cast<std::ptrdiff_t>(4 * p_->plane_stride);
    }
    if (c_.sigma) {
      where->sigma = p_->sigma.data() + r * p_->plane_stride;
      where->sigma_stride = static_cast<std::ptrdiff_t>(4 * p_->plane_stride);
    }
    placed_ = c_.sink_chunk > 0 ? std::min(count, c_.sink_chunk) : count;
    return placed_;
  }
  korvind::fault rows_done(int top, int n) override {
    if (top != done_ || n != placed_) std::abort();
    done_ = top + n;
    korvind::fault f;
    if (c_.sink_fails_after >= 0 && done_ > c_.sink_fails_after) {
      f.kind = korvind::fault_kind::output;
      f.place = korvind::fault_place::run;
      f.message = "the sink is full";
    }
    return f;
  }
  korvind::fault window_done(int done) override {
    if (done < windows_ || done > done_) std::abort();
    windows_ = done;
    return korvind::fault{};
  }

 private:
  const fuzz_case& c_;
  planes* p_;
  int done_ = 0;
  int placed_ = 0;
  int windows_ = 0;
};

korvind::result call(korvind::engine& e, const fuzz_case& c, const korvind::settings& s,
                     call_kind kind, planes* p) {
  if (kind == call_kind::streamed) {
    chunk_source source(c);
    chunk_sink sink(c, p);
    return e.invert(s, c.cols, c.rows, source, sink);
  }
  const korvind::image_in in{c.pixels.data(), c.in_type, c.cols, c.rows,
                             static_cast<std::ptrdiff_t>(c.in_stride)};
  korvind::image_out out{p->out.data(), c.out_type, static_cast<std::ptrdiff_t>(p->out_stride),
                         c.maxval};
  if (c.residual) {
    out.residual = p->residual.data();
    out.residual_stride = static_cast<std::ptrdiff_t>(4 * p->plane_stride);
  }
  if (c.sigma) {
    out.sigma = p->sigma.data();
    out.sigma_stride = static_cast<std::ptrdiff_t>(4 * p->plane_stride);
  }
  return kind == call_kind::project ? e.project(s, in, out) : e.invert(s, in, out);
}

// Which two calls are compared: the fast engine on an instruction-set
// variant, or the image cut short, against the reference.
[[noreturn]] void differ(const char* what, const std::string& detail, const char* against) {
  std::fprintf(stderr, "engine_fuzzer: %s differs (%s against the reference): %s\n", what,
               against, detail.c_str());
  std::abort();
}

std::string pair_text(double fast, double reference) {
  char text[96];
  std::snprintf(text, sizeof text, "fast %a, reference %a", fast, reference);
  return text;
}

// Equal bits, or both NaN: a NaN's sign and payload depend on the operand
// order a vector unit picks, and every NaN becomes the sample 0.
template <typename T>
bool same(T a, T b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void compare_results(const korvind::result& f, const korvind::result& r, const char* against) {
  if (f.error.kind != r.error.kind || f.error.place != r.error.place ||
      f.error.message != r.error.message || f.error.setting != r.error.setting ||
      !same(f.error.value, r.error.value) || f.error.row != r.error.row)
    differ("the fault", "'" + f.error.message + "' against '" + r.error.message + "'", against);
  if (!same(f.axis, r.axis)) differ("the axis", pair_text(f.axis, r.axis), against);
  if (!same(f.left_weight, r.left_weight) || !same(f.right_weight, r.right_weight))
    differ("a weighting", pair_text(f.left_weight, r.left_weight), against);
  const korvind::axis_finding &a = f.finding, &b = r.finding;
  if (a.found != b.found || !same(a.axis, b.axis) || !same(a.centre, b.centre) ||
      !same(a.asymmetry, b.asymmetry) || !same(a.confidence, b.confidence) ||
      a.doubtful != b.doubtful || a.why != b.why)
    differ("the axis finding", pair_text(a.centre, b.centre), against);
  if (f.peel != r.peel) differ("the peel", "", against);
  if (f.zeroed != r.zeroed)
    differ("the zeroed count", std::to_string(f.zeroed) + " against " + std::to_string(r.zeroed),
           against);
  if (!same(f.background, r.background))
    differ("the background", pair_text(f.background, r.background), against);
  if (f.clipped != r.clipped || f.largest != r.largest) differ("the clipped count", "", against);
  if (f.rows_done != r.rows_done)
    differ("rows done", std::to_string(f.rows_done) + " against " + std::to_string(r.rows_done),
           against);
}

template <typename T>
void compare_floats(const char* what, const T* f, const T* r, std::size_t count, std::size_t stride,
                    const char* against) {
  for (std::size_t i = 0; i < count; ++i)
    if (!same(f[i], r[i]))
      differ(what,
             "row " + std::to_string(i / stride) + ", column " + std::to_string(i % stride) +
                 ": " + pair_text(static_cast<double>(f[i]), static_cast<double>(r[i])),
             against);
}

// The first rows of the planes, gaps included: the rows delivered when a
// call failed (what it leaves past them is not promised), else all.
void compare_planes(const fuzz_case& c, const planes& f, const planes& r, int rows,
                    const char* against) {
  const std::size_t n = static_cast<std::size_t>(rows);
  const std::size_t bytes = f.out_stride * n;
  if (c.out_type == sample_type::f32) {
    compare_floats("a value", reinterpret_cast<const float*>(f.out.data()),
                   reinterpret_cast<const float*>(r.out.data()), bytes / 4, f.out_stride / 4, against);
  } else if (c.out_type == sample_type::f64) {
    compare_floats("a value", reinterpret_cast<const double*>(f.out.data()),
                   reinterpret_cast<const double*>(r.out.data()), bytes / 8, f.out_stride / 8, against);
  } else if (bytes > 0 && std::memcmp(f.out.data(), r.out.data(), bytes) != 0) {
    std::size_t i = 0;
    while (f.out[i] == r.out[i]) ++i;
    differ("a sample", "byte " + std::to_string(i % f.out_stride) + " of row " +
                           std::to_string(i / f.out_stride), against);
  }
  const std::size_t floats = f.plane_stride * n;
  if (c.residual)
    compare_floats("the residual", f.residual.data(), r.residual.data(), floats, f.plane_stride,
                   against);
  if (c.sigma)
    compare_floats("the uncertainty", f.sigma.data(), r.sigma.data(), floats, f.plane_stride, against);
}

// Padding between rows stays as it was filled.
void check_gaps(const fuzz_case& c, const planes& p) {
  if (!c.padded) return;
  const std::size_t row = static_cast<std::size_t>(c.cols) * korvind::sample_size(c.out_type);
  for (std::size_t at = 0; at + p.out_stride <= p.out.size(); at += p.out_stride)
    for (std::size_t i = row; i < p.out_stride; ++i)
      if (p.out[at + i] != 0xa5) std::abort();
  for (const std::vector<float>* plane : {&p.residual, &p.sigma})
    for (std::size_t at = 0; at + p.plane_stride <= plane->size(); at += p.plane_stride)
      for (std::size_t i = static_cast<std::size_t>(c.cols); i < p.plane_stride; ++i)
        if ((*plane)[at + i] != -7.0f) std::abort();
}

korvind::engine& fast_engine() {
  static korvind::engine e;
  return e;
}

korvind::engine& reference_engine() {
  static korvind::engine e = [] {
    korvind::engine made;
    korvind::engine_access::set_solver(made, korvind::solver_kind::reference);
    return made;
  }();
  return e;
}

// A call that failed part way delivered the rows before the failure as the
// image cut there gives them: each row is inverted on its own. The axis
// found and the background taken from the edges come from the leading rows,
// which reach past a failure that is not the source's (a value that is not
// finite, or the sink): the image cut there is then another image.
void check_cut(const fuzz_case& c, const korvind::result& failed, const planes& got) {
  if (!failed.error || failed.rows_done <= 0 || c.call == call_kind::project) return;
  const bool leading = c.s.axis_auto || c.s.background == korvind::background_choice::edge;
  if (leading && failed.rows_done != c.source_fails_at) return;
  fuzz_case cut = c;
  cut.rows = failed.rows_done;
  cut.pixels.resize(c.in_stride * static_cast<std::size_t>(cut.rows));
  cut.source_fails_at = -1;
  cut.sink_fails_after = -1;
  planes want = make_planes(cut);
  const char* against = "the image cut where the call failed";
  const korvind::result whole = call(reference_engine(), cut, c.s, call_kind::in_memory, &want);
  if (whole.error) differ("the fault", "'" + whole.error.message + "' against none", against);
  compare_planes(cut, want, got, cut.rows, against);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz_case c = draw_case(data, size);
  const std::string start_batched = korvind::batched_isa_name();
  const std::string start_noise = korvind::noise_isa_name();

  planes expected = make_planes(c);
  const korvind::result reference = call(reference_engine(), c, c.s, c.call, &expected);
  check_gaps(c, expected);
  check_cut(c, reference, expected);

  int variant = 0;
  for (const char* isa : isa_names) {
    if (!korvind::force_batched_isa(isa) || !korvind::force_noise_isa(isa)) continue;
    ++variant;
    // A stream that fails must fail alike everywhere, in windows of the
    // same rows; one that does not is the image in memory as well, and the
    // same on any number of threads.
    korvind::settings s = c.s;
    call_kind kind = c.call;
    const bool fails = c.source_fails_at >= 0 || c.sink_fails_after >= 0;
    if (!fails) s.threads = (c.s.threads + 5 * variant) % 17;
    if (kind != call_kind::project && !fails)
      kind = variant % 2 == 1 ? c.call
                              : (c.call == call_kind::streamed ? call_kind::in_memory
                                                               : call_kind::streamed);
    planes got = make_planes(c);
    const korvind::result fast = call(fast_engine(), c, s, kind, &got);
    const std::string against = std::string("the fast engine on ") + isa;
    compare_results(fast, reference, against.c_str());
    check_gaps(c, got);
    compare_planes(c, got, expected, reference.error ? reference.rows_done : c.rows,
                   against.c_str());
  }
  korvind::force_batched_isa(start_batched.c_str());
  korvind::force_noise_isa(start_noise.c_str());
  return 0;
}
