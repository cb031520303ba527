#include "axis/find_axis.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// How the axis is found.
//
// Profiles. The rows are added up in up to eight horizontal bands, each into
// one profile along the columns, and the bands into one total profile. Every
// row of an object symmetric about x is symmetric about x, so their sums are
// too, and adding rows averages the noise down. The row finder
// (find_mirror_row) does the same turned on its side: the columns are added
// up, in bands of columns, into profiles along the rows, and everything
// below runs on those; "lines" are columns for the one and rows for the
// other. The sums are doubles, each started at 0 and added to in ascending
// order, so the answer is the same on every machine. Whole numbers add up
// exactly (below 2^53), so integer samples of any width, even past 2^31,
// and the same whole numbers held as floats give the same profiles and so
// the same finding. A value that is not finite (or so large that its
// squares would overflow) is refused.
//
// Mirror positions lie on a half-line grid: a boundary a (x = a) pairs line
// a-1-k with a+k, a line centre c + 0.5 pairs c-1-k with c+1+k. Only lines
// inside the image are paired, so an object cut off by the frame on the
// narrow side is judged by what is seen, and only positions with at least
// min_overlap pairs are candidates. Per pair, d = left - right and
// u = left + right. A constant background cancels in d; a linear brightness
// gradient g adds g * t to d (t the pair's distance apart), so
//   mismatch  = sum (d - g t)^2 with g fitted, sum d t / sum t^2,
//   structure = sum (u - mean u)^2,
//   asymmetry = unmatched / (unmatched + structure),
// where unmatched is the mismatch with a floor under it, two floors a pair.
// The asymmetry is 0 for a perfect mirror and about 0.5 for noise alone. The
// evidence, structure - mismatch, is how much mirrored structure the
// position explains.
//
// The floor. Structure at the level of the samples' own resolution proves
// nothing: the rounding pattern of a noise-free gradient in whole samples
// can be exactly mirror-symmetric. For whole numbers (integer samples, and
// floats that all are whole) the floor is what rounding to whole samples
// gives, 1/12 per sample added, and it is added to the mismatch. Other floats
// have no rounding step to assume, so the floor comes from the noise
// measured on the image: the mean absolute second difference along each
// line's neighbours, and the mean absolute step between the samples added up
// into one profile value, each per profile position and then its median
// position, scaled to a standard deviation as for Gaussian noise (2 s /
// sqrt(pi) per step, 2 sqrt(3) s / sqrt(pi) per second difference); the
// smaller of the two, since structure along the lines swells the first and
// structure across them (the rows' envelope) the second. That is within a
// few per cent of the noise on project_rings' images with Gaussian noise,
// and about the rounding (1/12 of a step squared) on floats that are whole
// numbers scaled, such as 8-bit samples divided by 255. The mismatch is then
// taken to be at least half that noise variance per sample: it holds the
// noise already, so a floor at the whole of it would flatten the asymmetry
// near the centre, where the mismatch is the noise give or take its own
// scatter, and hide which position fits best (bench/axis_accuracy.sh -t
// float, 1000 images: 98.0 % given the true axis at the whole noise, 98.8 %
// at half of it, as without a floor and as the integer images; with Poisson
// noise, -p, 83.7, 84.7 and 84.9 %); half is still enough
// that a pattern finer than the noise, mirror-symmetric exactly, leaves an
// asymmetry of a third, which is refused. A flat image and a pure gradient
// are refused on the sums: for whole numbers when the steps are exactly
// equal, for other floats when they are equal to 2^-20 of the largest sum
// (single precision rounds each value by up to 2^-24 of itself).
//
// Search. (1) Every position gets a coarse asymmetry on the total profile,
// box-smoothed over f lines and with every f-th pair (f = lines / 128,
// rounded up; a centred box keeps a mirror a mirror). (2) The best coarse
// minima, up to six, more than f lines apart, are each refined on the total
// profile to the best position within f + 2 lines and (3) judged on the sum
// of the bands that fit there: a band whose asymmetry is over twice the
// median band's is left out (at most three of eight), which drops a
// one-sided spot a few lines tall and faint bands that hold only noise; when
// a band is left out, the refinement runs again on the kept bands. (4) Among
// the basins whose asymmetry is within twice the lowest, the one with the
// most evidence wins: a small locally symmetric bump near an edge (a ring's
// peak, a spot) can be as symmetric as the object, but explains far less.
// (5) On the kept bands' profile, box-smoothed over three lines (five from
// 128 lines on, none below 16), the position moves on the half-line grid to
// a better neighbour, comparing all three over one window, until neither is
// better. The smoothing keeps every mirror a mirror and cuts the noise that
// the squares of the pairs add to each mismatch, which differs from one
// position to the next and, unsmoothed, often outweighs what half a line
// adds (on bench/axis_accuracy.sh -p images of 100 to 999 counts at the
// peak it takes the share given the true axis from 91 to 93 %). A parabola
// through the three mismatches gives the sub-line centre; the position
// settled on is a local minimum of the three, so the centre lies within a
// quarter of a line of it, and it is the axis taken: the nearer of the
// boundary and the line centre, whichever geometry the image has. A tie (a
// neighbour that fits exactly as well, as a noise-free image may give) keeps
// the position the search came to first.
//
// Confidence is sharpness * distinctness * consistency, 0 .. 1.
// Sharpness = rise / (rise + wobble) from that parabola: what a move of one
// line adds to the mismatch, against what noise could add, judged from the
// mismatch left at the centre (noise, true asymmetry, summed over the pairs):
// wobble = 10 * floor * sqrt(2 / pairs) * (1 + 8 / pairs). Distinctness is
// the smallest margin by which the choice beats another judged basin at
// least max(2f + 4, lines / 16) lines away: the larger of
// 1 - asymmetry / its asymmetry and 1 - its evidence / evidence, or, for a
// basin more symmetric than the choice and beaten on evidence only, that
// evidence margin scaled down to 0 at twice as symmetric. Consistency =
// 1 - band asymmetry / 0.25, at least 0, where the band asymmetry is that of
// the second-best band (of four or more) among those that hold at least
// 1/32 of what the pairs of all bands see (mismatch plus structure): noise
// can make one window of the total look symmetric by luck, but not the same
// window in several bands at once, while a real object shows in every band
// that holds it, and the bands a compact object leaves empty say nothing
// (noise fills every band alike). A finding is
// doubtful when its asymmetry exceeds 0.1, distinctness or consistency is
// below 0.5, or confidence is below 0.5. It is refused when its asymmetry
// exceeds 0.3, its band asymmetry exceeds 0.3, or its asymmetry exceeds 0.15
// with confidence below 0.3: that is what noise alone gives.
namespace korvind {
namespace {

constexpr int min_length = 8;
constexpr int max_bands = 8;
constexpr int coarse_pairs = 64;      // pairs per position in the coarse pass
constexpr int basins_judged = 6;      // coarse minima looked at closely
constexpr double rival_factor = 2.0;  // asymmetry within this factor: evidence decides
constexpr double refuse_asymmetry = 0.3;
// A rough mirror with no clear basin is what noise alone gives.
constexpr double noise_asymmetry = 0.15;
constexpr double noise_confidence = 0.3;
// What the second-best band of noise alone reaches at its luckiest window;
// a band asymmetry of a quarter lowers the confidence to 0.
constexpr double noise_band_asymmetry = 0.25;
constexpr double refuse_band_asymmetry = 0.3;
constexpr double doubtful_asymmetry = 0.1;
constexpr double doubtful_confidence = 0.5;
// The floor of values that are not whole numbers, as a share of the noise
// variance measured on them; see the comment above.
constexpr double float_floor_share = 0.5;
// Sums of values that are not whole numbers closer than this share of the
// largest sum count as equal in the tests for a flat image and a gradient:
// single precision rounds a value by up to 2^-24 of itself.
constexpr double float_tolerance = 0x1p-20;
constexpr double max_sum = 1e100;

// The half-width of the box step (5) smooths over: none where a few pairs
// must say all, wider where there are many.
int settle_box(int length) { return length < 16 ? 0 : length < 128 ? 1 : 2; }

// Windows of fewer pairs say too little: a few pairs on any smooth slope look
// symmetric once the gradient is allowed for, or by the luck of the noise.
int min_overlap(int length) { return std::max(4, std::min(16, length / 10)); }

// Positions on the half-line grid are held as x2, twice the edge
// coordinate: even x2 is boundary x2 / 2, odd x2 the centre of line
// (x2 - 1) / 2. A position pairs lines left0 - k and right0 + k.
struct mirror {
  int left0;
  int right0;
};

mirror mirror_at(int x2) {
  if (x2 % 2 == 0) return {x2 / 2 - 1, x2 / 2};
  const int c = (x2 - 1) / 2;
  return {c - 1, c + 1};
}

int pairs_at(int x2, int length) {
  const mirror m = mirror_at(x2);
  return std::min(m.left0 + 1, length - m.right0);
}

// What the pairs of one position give: the mismatch left once the best
// gradient term is taken out of d, and the spread of u about its mean.
struct pair_sums {
  double pairs = 0.0;
  double mismatch = 0.0;
  double structure = 0.0;
};

// Pairs k = 0, step, 2 * step, ... below count. Two passes, the fit first and
// then the residuals, because a strong gradient or background would make the
// one-pass forms (sum d^2 - (sum d t)^2 / sum t^2) differences of nearly equal
// large numbers. Ascending k, one accumulator per sum.
pair_sums sum_pairs(const double* p, mirror m, int count, int step) {
  const int spread = m.right0 - m.left0;
  double pairs = 0.0, dt = 0.0, tt = 0.0, u1 = 0.0;
  for (int k = 0; k < count; k += step) {
    const double l = p[m.left0 - k];
    const double r = p[m.right0 + k];
    const double t = static_cast<double>(spread + 2 * k);
    pairs += 1.0;
    dt += (l - r) * t;
    tt += t * t;
    u1 += l + r;
  }
  pair_sums s;
  s.pairs = pairs;
  if (pairs == 0.0) return s;
  const double g = dt / tt;
  const double mean = u1 / pairs;
  for (int k = 0; k < count; k += step) {
    const double l = p[m.left0 - k];
    const double r = p[m.right0 + k];
    const double t = static_cast<double>(spread + 2 * k);
    const double e = (l - r) - g * t;
    const double v = (l + r) - mean;
    s.mismatch += e * e;
    s.structure += v * v;
  }
  return s;
}

// The floor of one profile value: a variance below which structure proves
// nothing, and how it enters (see the comment atop the file).
struct floor_value {
  double variance = 0.0;
  bool rounding = true;  // rounding to whole samples, else the noise measured
};

floor_value times(floor_value f, double count) {
  f.variance *= count;
  return f;
}

// Two pairs' worth of the floor per pair: the rounding is added to the
// mismatch (the rounding pattern of a noise-free gradient can be exactly
// mirror-symmetric), and the mismatch is taken to be at least the noise
// measured (a mismatch below it is luck, or a pattern finer than the noise).
// 1 when there is nothing to judge.
double asymmetry(const pair_sums& s, floor_value floor) {
  const double share = 2.0 * floor.variance * s.pairs;
  if (floor.rounding) {
    const double all = s.mismatch + s.structure + share;
    return all > 0.0 ? (s.mismatch + share) / all : 1.0;
  }
  const double unmatched = std::max(s.mismatch, share);
  const double all = unmatched + s.structure;
  return all > 0.0 ? unmatched / all : 1.0;
}

// The image as the finder reads it. The column finder adds rows up into
// profiles along the columns; the row finder adds columns up into profiles
// along the rows, reading the image in place. A "line" is a position of the
// profile (a column, or a row); the lines are summed "across" (over rows, or
// over columns), in up to eight bands.
struct view {
  image_in image;
  bool along_rows = false;  // the row finder
  int length() const { return along_rows ? image.rows : image.cols; }
  int across() const { return along_rows ? image.cols : image.rows; }
};

// The rows added up: bands x length band profiles and their total.
struct profiles {
  int length = 0;
  int bands = 0;
  std::vector<double> band;
  std::vector<double> total;
  floor_value band_floor[max_bands];  // the floor of one band value
  floor_value total_floor;
  const double* of_band(int b) const {
    return band.data() + static_cast<std::size_t>(b) * static_cast<std::size_t>(length);
  }
  unsigned all_bands() const { return (1u << bands) - 1u; }
};

template <typename T>
const T* row_of(const image_in& image, int r) {
  return reinterpret_cast<const T*>(static_cast<const unsigned char*>(image.data) +
                                    static_cast<std::ptrdiff_t>(r) * image.stride);
}

// Calls f with a value of the image's sample type.
template <typename F>
void by_type(sample_type type, F&& f) {
  switch (type) {
    case sample_type::u8: f(std::uint8_t{}); break;
    case sample_type::u16: f(std::uint16_t{}); break;
    case sample_type::u32: f(std::uint32_t{}); break;
    case sample_type::f32: f(float{}); break;
    case sample_type::f64: f(double{}); break;
  }
}

// The sums are doubles, each started at 0.0 and added to in ascending row
// and column order, so that the column finder on an image and the row finder
// on its transpose add the same numbers in the same order. Whole numbers add
// up exactly (below 2^53), so integer samples and the same whole numbers held
// as floats give the same sums.

// out[c] = sum of rows top .. end-1 in column c; out starts at 0.
template <typename T>
void add_rows(const image_in& image, int top, int end, double* out) {
  const std::size_t width = static_cast<std::size_t>(image.cols);
  for (int r = top; r < end; ++r) {
    const T* row = row_of<T>(image, r);
    for (std::size_t c = 0; c < width; ++c) out[c] += static_cast<double>(row[c]);
  }
}

// out[r] = sum of columns first .. end-1 in row r.
template <typename T>
void add_columns(const image_in& image, int first, int end, double* out) {
  for (int r = 0; r < image.rows; ++r) {
    const T* row = row_of<T>(image, r);
    double sum = 0.0;
    for (int c = first; c < end; ++c) sum += static_cast<double>(row[c]);
    out[r] = sum;
  }
}

// Whether every sample is a whole number. Past 2^52 every double is one;
// below, adding 2^52 rounds to a whole number, so subtracting it again gives
// the value back only when it was one (not a number fails both tests).
template <typename T>
bool all_whole(const image_in& image) {
  for (int r = 0; r < image.rows; ++r) {
    const T* row = row_of<T>(image, r);
    bool whole = true;
    for (int c = 0; c < image.cols; ++c) {
      const double t = std::fabs(static_cast<double>(row[c]));
      whole = whole && (t >= 0x1p52 || (t + 0x1p52) - 0x1p52 == t);
    }
    if (!whole) return false;
  }
  return true;
}

template <typename T>
bool all_alike(const image_in& image) {
  const T first = row_of<T>(image, 0)[0];
  for (int r = 0; r < image.rows; ++r) {
    const T* row = row_of<T>(image, r);
    for (int c = 0; c < image.cols; ++c)
      if (row[c] != first) return false;
  }
  return true;
}

// The noise is measured on the steps between neighbours in two ways: the
// steps across (between the samples that add up into one profile value) and
// the second differences along (between neighbouring profile values). Each is
// summed per position of the profile; structure running across (the
// envelope of the rows) swells the first, structure along (a ring's flanks)
// the second, so each is judged by its median position and the smaller
// taken.

// out[c] += |x[r][c] - x[r-1][c]| over r: the steps down each column.
template <typename T>
void add_steps_down(const image_in& image, double* out) {
  const std::size_t width = static_cast<std::size_t>(image.cols);
  for (int r = 1; r < image.rows; ++r) {
    const T* above = row_of<T>(image, r - 1);
    const T* row = row_of<T>(image, r);
    for (std::size_t c = 0; c < width; ++c)
      out[c] += std::fabs(static_cast<double>(row[c]) - static_cast<double>(above[c]));
  }
}

// out[r] = sum over c of |x[r][c] - x[r][c-1]|: the steps along each row.
template <typename T>
void add_steps_across(const image_in& image, double* out) {
  for (int r = 0; r < image.rows; ++r) {
    const T* row = row_of<T>(image, r);
    double sum = 0.0;
    for (int c = 1; c < image.cols; ++c)
      sum += std::fabs(static_cast<double>(row[c]) - static_cast<double>(row[c - 1]));
    out[r] = sum;
  }
}

// out[c] += |x[r][c-1] - 2 x[r][c] + x[r][c+1]| over r, c = 1 .. cols-2.
template <typename T>
void add_bends_across(const image_in& image, double* out) {
  for (int r = 0; r < image.rows; ++r) {
    const T* row = row_of<T>(image, r);
    for (int c = 1; c + 1 < image.cols; ++c)
      out[c] += std::fabs(static_cast<double>(row[c - 1]) - 2.0 * static_cast<double>(row[c]) +
                          static_cast<double>(row[c + 1]));
  }
}

// out[r] = sum over c of |x[r-1][c] - 2 x[r][c] + x[r+1][c]|, r = 1 .. rows-2.
template <typename T>
void add_bends_down(const image_in& image, double* out) {
  for (int r = 1; r + 1 < image.rows; ++r) {
    const T* above = row_of<T>(image, r - 1);
    const T* row = row_of<T>(image, r);
    const T* below = row_of<T>(image, r + 1);
    double sum = 0.0;
    for (int c = 0; c < image.cols; ++c)
      sum += std::fabs(static_cast<double>(above[c]) - 2.0 * static_cast<double>(row[c]) +
                       static_cast<double>(below[c]));
    out[r] = sum;
  }
}

// The smaller middle value of values[first .. end), an even count too, so
// that the answer does not depend on the order of the values.
double median(std::vector<double> values, std::size_t first, std::size_t end) {
  const auto begin = values.begin() + static_cast<std::ptrdiff_t>(first);
  const auto middle = begin + static_cast<std::ptrdiff_t>((end - first - 1) / 2);
  std::nth_element(begin, middle, values.begin() + static_cast<std::ptrdiff_t>(end));
  return *middle;
}

// The standard deviation of the noise of one sample. Gaussian noise of
// deviation s makes steps of mean 2 s / sqrt(pi) and second differences of
// mean 2 sqrt(3) s / sqrt(pi).
double noise_deviation(const view& v) {
  const int length = v.length(), across = v.across();
  const std::size_t n = static_cast<std::size_t>(length);
  std::vector<double> steps(n, 0.0), bends(n, 0.0);
  by_type(v.image.type, [&](auto sample) {
    using T = decltype(sample);
    if (v.along_rows) {
      add_steps_across<T>(v.image, steps.data());
      add_bends_down<T>(v.image, bends.data());
    } else {
      add_steps_down<T>(v.image, steps.data());
      add_bends_across<T>(v.image, bends.data());
    }
  });
  const double root_pi = std::sqrt(3.141592653589793);
  double deviation = median(bends, 1, n - 1) / static_cast<double>(across) * root_pi /
                     (2.0 * std::sqrt(3.0));
  if (across >= 2)
    deviation = std::min(deviation, median(steps, 0, n) / static_cast<double>(across - 1) *
                                        (0.5 * root_pi));
  return deviation;
}

std::string words_flat(const view& v) {
  return v.along_rows ? "the image does not change down its height"
                      : "the image does not change across its width";
}

// Fills *pr with the band and total profiles and their floors. Returns why
// the image has no mirror to look for (values that are not finite, a flat
// image, or only a gradient across it), else "".
std::string add_up(const view& v, profiles* pr) {
  const image_in& image = v.image;
  const int length = v.length(), across = v.across();
  const int bands = std::min(across, max_bands);
  const std::size_t n = static_cast<std::size_t>(length);
  std::vector<double> sums(static_cast<std::size_t>(bands) * n, 0.0);
  for (int b = 0; b < bands; ++b) {
    double* out = sums.data() + static_cast<std::size_t>(b) * n;
    const int first = b * across / bands, end = (b + 1) * across / bands;
    by_type(image.type, [&](auto sample) {
      using T = decltype(sample);
      if (v.along_rows)
        add_columns<T>(image, first, end, out);
      else
        add_rows<T>(image, first, end, out);
    });
  }
  // Past max_sum the squares of the pairs' sums would overflow.
  double largest = 0.0;
  for (double s : sums) {
    if (!(std::fabs(s) <= max_sum))
      return "the image holds values that are infinite, not a number, or too large to add up";
    largest = std::max(largest, std::fabs(s));
  }
  bool whole = image.type != sample_type::f32 && image.type != sample_type::f64;
  if (!whole)
    by_type(image.type, [&](auto sample) { whole = all_whole<decltype(sample)>(image); });

  // Whole numbers add up exactly, so a flat image or a pure gradient gives
  // exactly equal steps; other values only nearly so.
  const double tolerance = whole ? 0.0 : float_tolerance * largest;
  bool constant = true, linear = true;
  for (int b = 0; b < bands; ++b) {
    const double* p = sums.data() + static_cast<std::size_t>(b) * n;
    const double step = p[1] - p[0];
    for (std::size_t c = 1; c < n; ++c) {
      constant = constant && std::fabs(p[c] - p[0]) <= tolerance;
      linear = linear && std::fabs((p[c] - p[c - 1]) - step) <= tolerance;
    }
  }
  if (constant) {
    bool alike = false;
    by_type(image.type, [&](auto sample) { alike = all_alike<decltype(sample)>(image); });
    return alike ? "the image is flat" : words_flat(v);
  }
  if (linear) return "the image holds nothing but a linear brightness gradient";

  pr->length = length;
  pr->bands = bands;
  pr->band = sums;
  pr->total.assign(n, 0.0);
  for (int b = 0; b < bands; ++b)
    for (std::size_t c = 0; c < n; ++c) pr->total[c] += sums[static_cast<std::size_t>(b) * n + c];
  if (whole) {
    // Rounding to whole samples adds variance 1/12 per sample.
    for (int b = 0; b < bands; ++b)
      pr->band_floor[b].variance =
          static_cast<double>((b + 1) * across / bands - b * across / bands) / 12.0;
    pr->total_floor.variance = static_cast<double>(across) / 12.0;
  } else {
    const double deviation = noise_deviation(v);
    const double per_sample = float_floor_share * deviation * deviation;
    for (int b = 0; b < bands; ++b)
      pr->band_floor[b] = floor_value{
          static_cast<double>((b + 1) * across / bands - b * across / bands) * per_sample, false};
    pr->total_floor = floor_value{static_cast<double>(across) * per_sample, false};
  }
  return "";
}

// The sum of the kept bands' profiles (bit b of kept: band b).
std::vector<double> kept_profile(const profiles& pr, unsigned kept) {
  if (kept == pr.all_bands()) return pr.total;
  std::vector<double> sum(static_cast<std::size_t>(pr.length), 0.0);
  for (int b = 0; b < pr.bands; ++b) {
    if ((kept >> b & 1u) == 0) continue;
    const double* p = pr.of_band(b);
    for (std::size_t c = 0; c < sum.size(); ++c) sum[c] += p[c];
  }
  return sum;
}

floor_value kept_floor(const profiles& pr, unsigned kept) {
  floor_value sum = pr.total_floor;
  sum.variance = 0.0;
  for (int b = 0; b < pr.bands; ++b)
    if ((kept >> b & 1u) != 0) sum.variance += pr.band_floor[b].variance;
  return sum;
}

// A position judged on the sum of the bands that fit it: a band whose
// asymmetry is over twice the median band's is left out (at most three of
// eight), which drops a one-sided spot a few rows tall and faint bands that
// hold only noise, while a clean image keeps every band and so all its rows.
struct judgement {
  int x2 = 0;
  double asymmetry = 1.0;
  double evidence = 0.0;  // structure - mismatch
  unsigned kept = 0;      // bit b: band b is kept
  // The asymmetry of the second-best band (of four or more): noise can make
  // one window of the total look symmetric by luck, but not the same window
  // in several bands at once.
  double band_asymmetry = 1.0;
};

judgement judge(const profiles& pr, int x2) {
  const mirror m = mirror_at(x2);
  const int count = pairs_at(x2, pr.length);
  double q[max_bands] = {}, held[max_bands] = {};
  int order[max_bands] = {};
  double all = 0.0;
  for (int b = 0; b < pr.bands; ++b) {
    const pair_sums band = sum_pairs(pr.of_band(b), m, count, 1);
    q[b] = asymmetry(band, pr.band_floor[b]);
    held[b] = band.mismatch + band.structure;
    all += held[b];
    order[b] = b;
  }
  std::stable_sort(order, order + pr.bands, [&](int x, int y) { return q[x] < q[y]; });
  const double median = q[order[(pr.bands - 1) / 2]];
  judgement out;
  out.x2 = x2;
  // The bands that hold a share of what the pairs see: a compact object in
  // a wide frame leaves the row finder's outer bands of columns empty (and
  // a short one the column finder's bands of rows), which says nothing
  // about it. Noise fills every band alike, so noise alone is still judged
  // on its second-best band.
  int holding[max_bands], holders = 0;
  for (int i = 0; i < pr.bands; ++i)
    if (held[order[i]] >= all / (4.0 * static_cast<double>(pr.bands))) holding[holders++] = order[i];
  out.band_asymmetry = q[holding[holders >= 4 ? 1 : 0]];
  out.kept = pr.all_bands();
  for (int i = pr.bands - 1; i >= pr.bands - (3 * pr.bands) / 8; --i)
    if (q[order[i]] > 2.0 * median) out.kept &= ~(1u << order[i]);
  const pair_sums s = sum_pairs(kept_profile(pr, out.kept).data(), m, count, 1);
  out.asymmetry = asymmetry(s, kept_floor(pr, out.kept));
  out.evidence = s.structure - s.mismatch;
  return out;
}

// The coarse asymmetry of every position lo .. hi on the total profile (the
// vector is indexed by x2; others stay 1), box-smoothed over 2h + 1 lines
// with h = step / 2, taking every step-th pair.
std::vector<double> coarse_asymmetry(const profiles& pr, int lo, int hi, int step) {
  const int length = pr.length;
  const int h = step / 2;
  std::vector<double> prefix(pr.total.size() + 1, 0.0);
  for (std::size_t c = 0; c < pr.total.size(); ++c) prefix[c + 1] = prefix[c] + pr.total[c];
  // Lines whose box would leave the image are never paired.
  std::vector<double> smooth(pr.total.size(), 0.0);
  for (int c = h; c < length - h; ++c)
    smooth[static_cast<std::size_t>(c)] =
        prefix[static_cast<std::size_t>(c + h + 1)] - prefix[static_cast<std::size_t>(c - h)];
  const floor_value floor = times(pr.total_floor, static_cast<double>(2 * h + 1));
  std::vector<double> q(static_cast<std::size_t>(hi) + 1, 1.0);
  for (int x2 = lo; x2 <= hi; ++x2) {
    const int count = pairs_at(x2, length) - h;
    if (count <= 0) continue;
    // Near an edge the step shrinks so that a few pairs still say something.
    const int here = std::max(1, std::min(step, count / 8));
    q[static_cast<std::size_t>(x2)] =
        asymmetry(sum_pairs(smooth.data(), mirror_at(x2), count, here), floor);
  }
  return q;
}

// Local minima of q over lo .. hi, best first (ties: lower position first),
// each more than apart half-lines from a better one; at most count.
std::vector<int> minima(const std::vector<double>& q, int lo, int hi, int apart, int count) {
  std::vector<int> found;
  for (int x2 = lo; x2 <= hi; ++x2) {
    const double v = q[static_cast<std::size_t>(x2)];
    if ((x2 == lo || v <= q[static_cast<std::size_t>(x2 - 1)]) &&
        (x2 == hi || v < q[static_cast<std::size_t>(x2 + 1)]))
      found.push_back(x2);
  }
  std::stable_sort(found.begin(), found.end(), [&](int x, int y) {
    return q[static_cast<std::size_t>(x)] < q[static_cast<std::size_t>(y)];
  });
  std::vector<int> kept;
  for (int m : found) {
    bool near = false;
    for (int k : kept) near = near || std::abs(m - k) <= apart;
    if (!near) kept.push_back(m);
    if (kept.size() == static_cast<std::size_t>(count)) break;
  }
  return kept;
}

double asymmetry_at(const std::vector<double>& p, floor_value floor, int x2) {
  const int count = pairs_at(x2, static_cast<int>(p.size()));
  return asymmetry(sum_pairs(p.data(), mirror_at(x2), count, 1), floor);
}

// The position near x2 with the lowest asymmetry on profile p, every pair
// counted: x2 itself and every position within reach lines (on a coarse
// grid only every boundary), then the positions half a line on either
// side of the best.
int refine(const std::vector<double>& p, floor_value floor, int x2, int reach, int lo, int hi,
           int stride) {
  int best = x2;
  double best_q = asymmetry_at(p, floor, x2);
  const int first = std::max(lo, x2 - 2 * reach), last = std::min(hi, x2 + 2 * reach);
  for (int y2 = stride == 2 ? first + first % 2 : first; y2 <= last; y2 += stride) {
    const double q = asymmetry_at(p, floor, y2);
    if (q < best_q) {
      best_q = q;
      best = y2;
    }
  }
  const int around = best;
  for (int y2 : {around - 1, around + 1}) {
    if (y2 < lo || y2 > hi) continue;
    const double q = asymmetry_at(p, floor, y2);
    if (q < best_q) {
      best_q = q;
      best = y2;
    }
  }
  return best;
}

// The candidate range and coarse step of an image.
struct grid {
  int lo = 0;  // positions lo .. hi, as x2
  int hi = 0;
  int step = 1;   // the coarse step, lines
  int reach = 3;  // how far refinement looks, lines
};

// Steps (1) to (3): the best coarse minima, each refined on the total
// profile and judged, and where the judgement leaves bands out, refined and
// judged again without them. Distinct positions only.
std::vector<judgement> judge_basins(const profiles& pr, const grid& g,
                                    const std::vector<double>& coarse) {
  const int stride = g.step > 2 ? 2 : 1;
  std::vector<judgement> basins;
  for (int m : minima(coarse, g.lo, g.hi, 2 * g.step, basins_judged)) {
    judgement here =
        judge(pr, refine(pr.total, pr.total_floor, m, g.reach, g.lo, g.hi, stride));
    if (here.kept != pr.all_bands())
      here = judge(pr, refine(kept_profile(pr, here.kept), kept_floor(pr, here.kept),
                              here.x2, g.reach, g.lo, g.hi, stride));
    bool seen = false;
    for (const judgement& b : basins) seen = seen || b.x2 == here.x2;
    if (!seen) basins.push_back(here);
  }
  return basins;
}

// Step (4): among the basins within rival_factor of the lowest asymmetry,
// the one with the most evidence.
const judgement& choose(const std::vector<judgement>& basins) {
  double lowest = 2.0;
  for (const judgement& b : basins) lowest = std::min(lowest, b.asymmetry);
  const judgement* chosen = nullptr;
  for (const judgement& b : basins) {
    if (b.asymmetry > rival_factor * lowest) continue;
    if (chosen == nullptr || b.evidence > chosen->evidence) chosen = &b;
  }
  return *chosen;
}

// How clearly chosen beats every basin at least apart half-lines away (1
// when there is none); *rival is set to the closest call.
double distinctness(const std::vector<judgement>& basins, const judgement& chosen, int apart,
                    int* rival) {
  double least = 1.0;
  for (const judgement& b : basins) {
    if (std::abs(b.x2 - chosen.x2) < apart) continue;
    // Beaten on asymmetry, evidence or both; but a rival more symmetric than
    // the choice, beaten on evidence only, is beaten less clearly the more
    // symmetric it is (at twice as symmetric, not at all).
    const double by_asymmetry = b.asymmetry > 0.0 ? 1.0 - chosen.asymmetry / b.asymmetry : 0.0;
    const double by_evidence = chosen.evidence > 0.0 ? 1.0 - b.evidence / chosen.evidence : 0.0;
    double margin = std::max(by_asymmetry, by_evidence);
    if (b.asymmetry < chosen.asymmetry)
      margin = by_evidence * (2.0 * b.asymmetry / chosen.asymmetry - 1.0);
    margin = std::max(0.0, margin);
    if (margin < least) {
      least = margin;
      *rival = b.x2;
    }
  }
  return least;
}

// p summed over a centred box of 2h + 1 lines, which keeps a mirror about
// any boundary or line centre a mirror; 0 where the box would leave it.
std::vector<double> box_smoothed(const std::vector<double>& p, int h) {
  const int length = static_cast<int>(p.size());
  std::vector<double> out(p.size(), 0.0);
  for (int c = h; c < length - h; ++c) {
    double sum = 0.0;
    for (int j = c - h; j <= c + h; ++j) sum += p[static_cast<std::size_t>(j)];
    out[static_cast<std::size_t>(c)] = sum;
  }
  return out;
}

double mismatch_at(const std::vector<double>& p, int x2, int count) {
  return sum_pairs(p.data(), mirror_at(x2), count, 1).mismatch;
}

// Mismatches of x2 - 1, x2 and x2 + 1 over the window all three have.
struct local_fit {
  int x2 = 0;
  int pairs = 0;
  double left = 0.0, middle = 0.0, right = 0.0;
};

// p is box-smoothed over 2h + 1 lines: the h lines at either end, whose
// box leaves the image, are never paired.
local_fit neighbours(const std::vector<double>& p, int x2, int h) {
  const int length = static_cast<int>(p.size());
  local_fit f;
  f.x2 = x2;
  f.pairs = std::min(pairs_at(x2 - 1, length), pairs_at(x2 + 1, length)) - h;
  f.left = mismatch_at(p, x2 - 1, f.pairs);
  f.middle = mismatch_at(p, x2, f.pairs);
  f.right = mismatch_at(p, x2 + 1, f.pairs);
  return f;
}

// Step (5): moves on the half-line grid, within lo .. hi, to whichever
// neighbour fits better until neither does.
local_fit settle(const std::vector<double>& p, int h, int x2, int lo, int hi, int steps) {
  local_fit f = neighbours(p, x2, h);
  for (int i = 0; i < steps; ++i) {
    if (f.left < f.middle && f.x2 - 1 >= lo) {
      f = neighbours(p, f.x2 - 1, h);
    } else if (f.right < f.middle && f.x2 + 1 <= hi) {
      f = neighbours(p, f.x2 + 1, h);
    } else {
      break;
    }
  }
  return f;
}

axis_finding refusal(const std::string& why) {
  axis_finding f;
  f.why = why;
  return f;
}

std::string percent(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f %%", 100.0 * share);
  return text;
}

// What the finder calls the lines and the mirror in what it says.
struct wording {
  bool rows;
  const char* mirror;  // "axis"
  const char* bands;   // what the bands are made of
};

const wording column_words{false, "axis", "bands of rows"};
const wording row_words{true, "mirror line", "bands of columns"};

std::string place(int x2, const wording& w) {
  const std::string line = std::to_string(x2 % 2 == 0 ? x2 / 2 : (x2 - 1) / 2);
  if (w.rows) return (x2 % 2 == 0 ? "the boundary above row " : "the middle of row ") + line;
  return (x2 % 2 == 0 ? "boundary " : "the centre of column ") + line;
}

// The parabola through the mismatches half a line apart around fit.x2:
// its rise per line^2, what is left at its vertex (floor), and the vertex's
// offset from fit.x2 in lines.
struct parabola {
  double offset = 0.0;
  double rise = 0.0;
  double floor = 0.0;
};

// fit.x2 is a local minimum of the three (settle stops there), so the vertex
// lies within a quarter of a line of it; the clamp holds it there when
// settling stopped at the edge of the candidates or ran out of steps.
parabola fit_parabola(const local_fit& fit) {
  const double curve = fit.left - 2.0 * fit.middle + fit.right;
  parabola p;
  p.floor = fit.middle;
  if (curve > 0.0) {
    p.offset = 0.25 * (fit.left - fit.right) / curve;
    p.offset = std::max(-0.25, std::min(0.25, p.offset));
    p.rise = 2.0 * curve;
    p.floor = std::max(0.0, fit.middle - p.rise * p.offset * p.offset);
  }
  return p;
}

// What is left at the centre is mostly noise, summed over the pairs. From
// one position to the next it wobbles by about sqrt(2 / pairs) of itself,
// and settling on the lowest of the three makes the noise alone bend the
// parabola by several times that; with few pairs the floor itself is a
// poor guess of the noise. Calibrated on bench/axis_accuracy.sh so that a
// rise that noise could have made gives a sharpness of 0.5 or less.
double sharpness(const parabola& p, int pairs) {
  const double n = static_cast<double>(pairs);
  const double wobble = 10.0 * p.floor * std::sqrt(2.0 / n) * (1.0 + 8.0 / n);
  return p.rise / (p.rise + wobble);
}

// Marks a finding doubtful, and says why, when it is a rough mirror, has a
// rival nearly as good, shows in too few bands, or has a low confidence.
void judge_doubt(const judgement& best, int x2, int rival, double distinct, double consistency,
                 const wording& w, axis_finding* f) {
  if (best.asymmetry > doubtful_asymmetry) {
    f->doubtful = true;
    f->why = std::string("only a rough mirror: the ") + w.mirror + " at " + place(x2, w) +
             " leaves " + percent(best.asymmetry) + " of the structure unmatched";
  } else if (distinct < doubtful_confidence) {
    f->doubtful = true;
    f->why = "a mirror at " + place(rival, w) + " fits almost as well";
  } else if (consistency < doubtful_confidence) {
    f->doubtful = true;
    f->why = "the mirror at " + place(x2, w) + " shows in too few of the image's " + w.bands +
             ": noise may have made it";
  } else if (f->confidence < doubtful_confidence) {
    f->doubtful = true;
    f->why = "the positions beside " + place(x2, w) + " fit almost as well: noise may have chosen it";
  }
}

// Why an image of this size cannot be judged, or "".
std::string size_refusal(const view& v) {
  if (v.image.rows <= 0 || v.image.cols <= 0 || v.image.data == nullptr) return "the image is empty";
  const int length = v.length();
  if (length == 1) return v.along_rows ? "it has a single row" : "it has a single column";
  if (length < min_length)
    return "it has only " + std::to_string(length) + " " + (v.along_rows ? "rows" : "columns") +
           "; at least " + std::to_string(min_length) + " are needed to judge a mirror " +
           (v.along_rows ? "line" : "axis");
  return "";
}

// Steps (1) to (5) and the judgement of what they found.
axis_finding find(const view& v, const wording& w) {
  const std::string too_small = size_refusal(v);
  if (!too_small.empty()) return refusal(too_small);

  // (1) to (4): the profiles, the basins and the choice among them.
  profiles pr;
  const std::string nothing = add_up(v, &pr);
  if (!nothing.empty()) return refusal(nothing);
  const int length = pr.length;
  grid g;
  g.lo = 2 * min_overlap(length);
  g.hi = 2 * length - g.lo;
  g.step = (length + coarse_pairs * 2 - 1) / (coarse_pairs * 2);
  g.reach = g.step + 2;
  const std::vector<judgement> basins =
      judge_basins(pr, g, coarse_asymmetry(pr, g.lo, g.hi, g.step));
  const judgement& chosen = choose(basins);

  // (5): settled on the kept bands, and judged there.
  const std::vector<double> kept = kept_profile(pr, chosen.kept);
  const local_fit fit = settle(box_smoothed(kept, settle_box(length)), settle_box(length), chosen.x2, g.lo, g.hi,
                               4 * g.reach);
  const judgement best = judge(pr, fit.x2);
  const std::string best_at = std::string("the best ") + w.mirror + ", at " + place(fit.x2, w);
  if (best.asymmetry > refuse_asymmetry)
    return refusal("no mirror symmetry: " + best_at + ", leaves " + percent(best.asymmetry) +
                   " of the structure unmatched");
  if (best.band_asymmetry > refuse_band_asymmetry)
    return refusal("no mirror symmetry stands out of the noise: " + best_at +
                   ", shows in too few of the image's " + w.bands);

  // The sub-line centre, and the grid point settled on as the axis: the
  // nearer of the boundary and the line centre, since the centre lies within
  // a quarter of a line of it.
  const parabola curve = fit_parabola(fit);
  if (curve.rise + curve.floor <= 0.0)
    return refusal("no mirror symmetry: nothing near " + place(fit.x2, w) +
                   " tells one position from the next");
  axis_finding f;
  f.found = true;
  f.asymmetry = best.asymmetry;
  f.axis = 0.5 * static_cast<double>(fit.x2);
  f.centre = f.axis + curve.offset;

  // Confidence: sharpness * distinctness * consistency.
  int rival = -1;
  const double distinct =
      distinctness(basins, chosen, 2 * std::max(2 * g.reach, length / 16), &rival);
  const double consistency = std::max(0.0, 1.0 - best.band_asymmetry / noise_band_asymmetry);
  f.confidence = sharpness(curve, fit.pairs) * distinct * consistency;
  if (best.asymmetry > noise_asymmetry && f.confidence < noise_confidence)
    return refusal("no mirror symmetry stands out of the noise: " + best_at + ", leaves " +
                   percent(best.asymmetry) +
                   " of the structure unmatched and has no clear edge over others");
  judge_doubt(best, fit.x2, rival, distinct, consistency, w, &f);
  return f;
}

image_in packed(const image_in& image) {
  image_in out = image;
  if (out.stride == 0)
    out.stride = static_cast<std::ptrdiff_t>(out.cols) *
                 static_cast<std::ptrdiff_t>(sample_size(out.type));
  return out;
}

}  // namespace

int rows_to_find_axis(int cols, int rows) {
  // Enough for the profiles' noise to average down on the images the
  // finder is scored on (at most 1024 rows); more only delays the first
  // inverted row of a tall image, which waits for them.
  constexpr int max_rows_ahead = 1024;
  constexpr double max_bytes_ahead = 64.0 * 1048576.0;
  const double fit = max_bytes_ahead / (4.0 * std::max(cols, 1));
  const double most = std::max(1.0, std::min(static_cast<double>(max_rows_ahead), fit));
  return std::min(rows, static_cast<int>(most));
}

axis_finding find_axis(const image_in& image) {
  view v;
  v.image = packed(image);
  v.image.rows = rows_to_find_axis(image.cols, image.rows);
  return find(v, column_words);
}

axis_finding find_mirror_row(const image_in& image) {
  view v;
  v.image = packed(image);
  v.along_rows = true;
  return find(v, row_words);
}

}  // namespace korvind
