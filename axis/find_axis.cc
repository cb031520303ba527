#include "axis/find_axis.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

// How the axis is found.
//
// Profiles. The rows are added up in up to eight horizontal bands, each into
// one column profile, and the bands into one total profile. Every row of an
// object symmetric about x is symmetric about x, so their sums are too, and
// adding rows averages the noise down. The sums are integers: exact, and the
// same in any order.
//
// Mirror positions lie on a half-column grid: a boundary a (x = a) pairs
// column a-1-k with a+k, a column centre c + 0.5 pairs c-1-k with c+1+k.
// Only columns inside the image are paired, so an object cut off by the
// frame on the narrow side is judged by what is seen, and only positions
// with at least min_overlap pairs are candidates. Per pair, d = left - right
// and u = left + right. A constant background cancels in d; a linear
// brightness gradient g adds g * t to d (t the pair's distance apart), so
//   mismatch  = sum (d - g t)^2 with g fitted, sum d t / sum t^2,
//   structure = sum (u - mean u)^2,
//   asymmetry = (mismatch + floor) / (mismatch + structure + floor),
// where floor is what rounding the samples alone would give the pairs (the
// rounding pattern of a noise-free gradient can be mirror-symmetric, but it
// proves nothing). The asymmetry is 0 for a perfect mirror and about 0.5 for
// noise alone. The evidence, structure - mismatch, is how much mirrored
// structure the position explains.
//
// Search. (1) Every position gets a coarse asymmetry on the total profile,
// box-smoothed over f columns and with every f-th pair (f = cols / 128,
// rounded up; a centred box keeps a mirror a mirror). (2) The best coarse
// minima, up to six, more than f columns apart, are each refined on the
// total profile to the best position within f + 2 columns and (3) judged on
// the sum of the bands that fit there: a band whose asymmetry is over twice
// the median band's is left out (at most three of eight), which drops a
// one-sided spot a few rows tall and faint bands that hold only noise; when
// a band is left out, the refinement runs again on the kept bands. (4) Among
// the basins whose asymmetry is within twice the lowest, the one with the
// most evidence wins: a small locally symmetric bump near an edge (a ring's
// peak, a spot) can be as symmetric as the object, but explains far less.
// (5) On the kept bands' profile the position moves on the half-column grid
// to a better neighbour, comparing all three over one window, until neither
// is better; a parabola through the three mismatches gives the sub-column
// centre, and the nearest boundary is the axis, or, with the centre within
// 0.15 of a column centre, the better of the two beside it.
//
// Confidence is sharpness * distinctness * consistency, 0 .. 1.
// Sharpness = rise / (rise + wobble) from that parabola: what a move of one
// column adds to the mismatch, against what noise could add, judged from the
// mismatch left at the centre (noise, true asymmetry, summed over the pairs):
// wobble = 10 * floor * sqrt(2 / pairs) * (1 + 8 / pairs). Distinctness is
// the smallest margin by which the choice beats another judged basin at least max(2f + 4, cols / 16) columns
// away: the larger of 1 - asymmetry / its asymmetry and 1 - its evidence /
// evidence, or, for a basin more symmetric than the choice and beaten on
// evidence only, that evidence margin scaled down to 0 at twice as
// symmetric. Consistency = 1 - band asymmetry / 0.25, at least 0, where the
// band asymmetry is that of the second-best band (of four or more): noise
// can make one window of the total look symmetric by luck, but not the same
// window in several bands at once, while a real object shows in every band
// that holds it. A finding is doubtful when its asymmetry exceeds 0.1,
// distinctness or consistency is below 0.5, or confidence is below 0.5. It
// is refused when its asymmetry exceeds 0.3, its band asymmetry exceeds
// 0.3, or its asymmetry exceeds 0.15 with confidence below 0.3: that is what
// noise alone gives.
namespace korvind {
namespace {

constexpr int min_cols = 8;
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
constexpr double column_centre_band = 0.15;

// Windows of fewer pairs say too little: a few pairs on any smooth slope look
// symmetric once the gradient is allowed for, or by the luck of the noise.
int min_overlap(int cols) { return std::max(4, std::min(16, cols / 10)); }

// Positions on the half-column grid are held as x2, twice the column
// coordinate: even x2 is boundary x2 / 2, odd x2 the centre of column
// (x2 - 1) / 2. A position pairs columns left0 - k and right0 + k.
struct mirror {
  int left0;
  int right0;
};

mirror mirror_at(int x2) {
  if (x2 % 2 == 0) return {x2 / 2 - 1, x2 / 2};
  const int c = (x2 - 1) / 2;
  return {c - 1, c + 1};
}

int pairs_at(int x2, int cols) {
  const mirror m = mirror_at(x2);
  return std::min(m.left0 + 1, cols - m.right0);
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

// rounding is the variance that rounding the samples gives one column: its
// share of the pairs is added to the mismatch, because structure at that
// level proves nothing (the rounding pattern of a noise-free gradient can
// be mirror-symmetric). 1 when there is nothing to judge.
double asymmetry(const pair_sums& s, double rounding) {
  const double floor = 2.0 * rounding * s.pairs;
  const double all = s.mismatch + s.structure + floor;
  return all > 0.0 ? (s.mismatch + floor) / all : 1.0;
}

// The rows added up: bands x cols band profiles and their total.
struct profiles {
  int cols = 0;
  int bands = 0;
  std::vector<double> band;
  std::vector<double> total;
  double band_rounding[max_bands] = {};  // rounding variance of one column
  double total_rounding = 0.0;
  const double* of_band(int b) const {
    return band.data() + static_cast<std::size_t>(b) * static_cast<std::size_t>(cols);
  }
  unsigned all_bands() const { return (1u << bands) - 1u; }
};

template <typename T>
const T* row_of(const image_in& image, int r) {
  return reinterpret_cast<const T*>(static_cast<const unsigned char*>(image.data) +
                                    static_cast<std::ptrdiff_t>(r) * image.stride);
}

// Adds rows top .. end-1 into out[0 .. cols): into 32-bit sums for as many
// rows as cannot overflow them, then into the 64-bit ones.
template <typename T>
void add_rows(const image_in& image, int top, int end, std::uint32_t largest,
              std::uint64_t* out) {
  const std::size_t width = static_cast<std::size_t>(image.cols);
  const std::uint32_t limit = largest == 0 ? 0xffffffffu : 0xffffffffu / largest;
  const int per_block = static_cast<int>(std::min<std::uint32_t>(limit, 65536u));
  std::vector<std::uint32_t> block(width);
  for (int first = top; first < end; first += per_block) {
    const int last = std::min(end, first + per_block);
    std::fill(block.begin(), block.end(), 0u);
    for (int r = first; r < last; ++r) {
      const T* row = row_of<T>(image, r);
      for (std::size_t c = 0; c < width; ++c) block[c] += row[c];
    }
    for (std::size_t c = 0; c < width; ++c) out[c] += block[c];
  }
}

void add_rows(const image_in& image, int top, int end, std::uint32_t largest,
              std::uint64_t* out) {
  if (image.type == sample_type::u8)
    add_rows<std::uint8_t>(image, top, end, largest, out);
  else if (image.type == sample_type::u16)
    add_rows<std::uint16_t>(image, top, end, largest, out);
  else
    add_rows<std::uint32_t>(image, top, end, largest, out);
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

// Whether every sample of the image is the same.
bool all_alike(const image_in& image) {
  if (image.type == sample_type::u8) return all_alike<std::uint8_t>(image);
  if (image.type == sample_type::u16) return all_alike<std::uint16_t>(image);
  return all_alike<std::uint32_t>(image);
}

// Fills *pr with the band and total profiles. Returns why the image has no
// mirror to look for (flat, or only a gradient across it), else "".
std::string add_up(const image_in& image, std::uint32_t largest, profiles* pr) {
  const int rows = image.rows, cols = image.cols;
  const int bands = std::min(rows, max_bands);
  const std::size_t width = static_cast<std::size_t>(cols);
  std::vector<std::uint64_t> sums(static_cast<std::size_t>(bands) * width, 0);
  bool constant = true, linear = true;
  for (int b = 0; b < bands; ++b) {
    std::uint64_t* out = sums.data() + static_cast<std::size_t>(b) * width;
    add_rows(image, b * rows / bands, (b + 1) * rows / bands, largest, out);
    for (std::size_t c = 1; c < width; ++c) {
      constant = constant && out[c] == out[0];
      // Unsigned differences wrap alike, so equal steps compare equal.
      linear = linear && out[c] - out[c - 1] == out[1] - out[0];
    }
  }
  if (constant) {
    if (!all_alike(image)) return "the image does not change across its width";
    return "the image is flat";
  }
  if (linear) return "the image holds nothing but a linear brightness gradient";
  pr->cols = cols;
  pr->bands = bands;
  pr->band.resize(sums.size());
  pr->total.assign(width, 0.0);
  for (int b = 0; b < bands; ++b)
    for (std::size_t c = 0; c < width; ++c) {
      const double v = static_cast<double>(sums[static_cast<std::size_t>(b) * width + c]);
      pr->band[static_cast<std::size_t>(b) * width + c] = v;
      pr->total[c] += v;
    }
  // Rounding to whole samples adds variance 1/12 per row.
  for (int b = 0; b < bands; ++b)
    pr->band_rounding[b] = static_cast<double>((b + 1) * rows / bands - b * rows / bands) / 12.0;
  pr->total_rounding = static_cast<double>(rows) / 12.0;
  return "";
}

// The sum of the kept bands' profiles (bit b of kept: band b).
std::vector<double> kept_profile(const profiles& pr, unsigned kept) {
  if (kept == pr.all_bands()) return pr.total;
  std::vector<double> sum(static_cast<std::size_t>(pr.cols), 0.0);
  for (int b = 0; b < pr.bands; ++b) {
    if ((kept >> b & 1u) == 0) continue;
    const double* p = pr.of_band(b);
    for (std::size_t c = 0; c < sum.size(); ++c) sum[c] += p[c];
  }
  return sum;
}

double kept_rounding(const profiles& pr, unsigned kept) {
  double sum = 0.0;
  for (int b = 0; b < pr.bands; ++b)
    if ((kept >> b & 1u) != 0) sum += pr.band_rounding[b];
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
  const int count = pairs_at(x2, pr.cols);
  double q[max_bands];
  int order[max_bands];
  for (int b = 0; b < pr.bands; ++b) {
    q[b] = asymmetry(sum_pairs(pr.of_band(b), m, count, 1), pr.band_rounding[b]);
    order[b] = b;
  }
  std::stable_sort(order, order + pr.bands, [&](int x, int y) { return q[x] < q[y]; });
  const double median = q[order[(pr.bands - 1) / 2]];
  judgement out;
  out.x2 = x2;
  out.band_asymmetry = q[order[pr.bands >= 4 ? 1 : 0]];
  out.kept = pr.all_bands();
  for (int i = pr.bands - 1; i >= pr.bands - (3 * pr.bands) / 8; --i)
    if (q[order[i]] > 2.0 * median) out.kept &= ~(1u << order[i]);
  const pair_sums s = sum_pairs(kept_profile(pr, out.kept).data(), m, count, 1);
  out.asymmetry = asymmetry(s, kept_rounding(pr, out.kept));
  out.evidence = s.structure - s.mismatch;
  return out;
}

// The coarse asymmetry of every position lo .. hi on the total profile (the
// vector is indexed by x2; others stay 1), box-smoothed over 2h + 1 columns
// with h = step / 2, taking every step-th pair.
std::vector<double> coarse_asymmetry(const profiles& pr, int lo, int hi, int step) {
  const int cols = pr.cols;
  const int h = step / 2;
  std::vector<double> prefix(pr.total.size() + 1, 0.0);
  for (std::size_t c = 0; c < pr.total.size(); ++c) prefix[c + 1] = prefix[c] + pr.total[c];
  // Columns whose box would leave the image are never paired.
  std::vector<double> smooth(pr.total.size(), 0.0);
  for (int c = h; c < cols - h; ++c)
    smooth[static_cast<std::size_t>(c)] =
        prefix[static_cast<std::size_t>(c + h + 1)] - prefix[static_cast<std::size_t>(c - h)];
  const double rounding = static_cast<double>(2 * h + 1) * pr.total_rounding;
  std::vector<double> q(static_cast<std::size_t>(hi) + 1, 1.0);
  for (int x2 = lo; x2 <= hi; ++x2) {
    const int count = pairs_at(x2, cols) - h;
    if (count <= 0) continue;
    // Near an edge the step shrinks so that a few pairs still say something.
    const int here = std::max(1, std::min(step, count / 8));
    q[static_cast<std::size_t>(x2)] =
        asymmetry(sum_pairs(smooth.data(), mirror_at(x2), count, here), rounding);
  }
  return q;
}

// Local minima of q over lo .. hi, best first (ties: lower position first),
// each more than apart half-columns from a better one; at most count.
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

double asymmetry_at(const std::vector<double>& p, double rounding, int x2) {
  const int count = pairs_at(x2, static_cast<int>(p.size()));
  return asymmetry(sum_pairs(p.data(), mirror_at(x2), count, 1), rounding);
}

// The position near x2 with the lowest asymmetry on profile p, every pair
// counted: x2 itself and every position within reach columns (on a coarse
// grid only every boundary), then the positions half a column on either
// side of the best.
int refine(const std::vector<double>& p, double rounding, int x2, int reach, int lo, int hi,
           int stride) {
  int best = x2;
  double best_q = asymmetry_at(p, rounding, x2);
  const int first = std::max(lo, x2 - 2 * reach), last = std::min(hi, x2 + 2 * reach);
  for (int y2 = stride == 2 ? first + first % 2 : first; y2 <= last; y2 += stride) {
    const double q = asymmetry_at(p, rounding, y2);
    if (q < best_q) {
      best_q = q;
      best = y2;
    }
  }
  const int around = best;
  for (int y2 : {around - 1, around + 1}) {
    if (y2 < lo || y2 > hi) continue;
    const double q = asymmetry_at(p, rounding, y2);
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
  int step = 1;   // the coarse step, columns
  int reach = 3;  // how far refinement looks, columns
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
        judge(pr, refine(pr.total, pr.total_rounding, m, g.reach, g.lo, g.hi, stride));
    if (here.kept != pr.all_bands())
      here = judge(pr, refine(kept_profile(pr, here.kept), kept_rounding(pr, here.kept),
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

// How clearly chosen beats every basin at least apart half-columns away (1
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

double mismatch_at(const std::vector<double>& p, int x2, int count) {
  return sum_pairs(p.data(), mirror_at(x2), count, 1).mismatch;
}

// Mismatches of x2 - 1, x2 and x2 + 1 over the window all three have.
struct local_fit {
  int x2 = 0;
  int pairs = 0;
  double left = 0.0, middle = 0.0, right = 0.0;
};

local_fit neighbours(const std::vector<double>& p, int x2) {
  const int cols = static_cast<int>(p.size());
  local_fit f;
  f.x2 = x2;
  f.pairs = std::min(pairs_at(x2 - 1, cols), pairs_at(x2 + 1, cols));
  f.left = mismatch_at(p, x2 - 1, f.pairs);
  f.middle = mismatch_at(p, x2, f.pairs);
  f.right = mismatch_at(p, x2 + 1, f.pairs);
  return f;
}

// Step (5): moves on the half-column grid, within lo .. hi, to whichever
// neighbour fits better until neither does.
local_fit settle(const std::vector<double>& p, int x2, int lo, int hi, int steps) {
  local_fit f = neighbours(p, x2);
  for (int i = 0; i < steps; ++i) {
    if (f.left < f.middle && f.x2 - 1 >= lo) {
      f = neighbours(p, f.x2 - 1);
    } else if (f.right < f.middle && f.x2 + 1 <= hi) {
      f = neighbours(p, f.x2 + 1);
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

std::string place(int x2) {
  if (x2 % 2 == 0) return "boundary " + std::to_string(x2 / 2);
  return "the centre of column " + std::to_string((x2 - 1) / 2);
}

// The parabola through the mismatches half a column apart around fit.x2:
// its rise per column^2, what is left at its vertex (floor), and the vertex's
// offset from fit.x2 in columns.
struct parabola {
  double offset = 0.0;
  double rise = 0.0;
  double floor = 0.0;
};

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

// The boundary taken for a centre: the nearest one, unless the centre is so
// near a column centre that the two boundaries beside it are compared
// directly on the kept profile. Sets f->axis and f->on_column_centre.
void take_boundary(const std::vector<double>& kept, int x2, int cols, axis_finding* f) {
  int below = x2 / 2;  // the boundaries on either side of the centre
  if (f->centre < static_cast<double>(below)) --below;
  const double from_column_centre = f->centre - (static_cast<double>(below) + 0.5);
  f->on_column_centre = (from_column_centre < 0.0 ? -from_column_centre : from_column_centre) <=
                        column_centre_band;
  if (f->on_column_centre) {
    const int count = std::min(pairs_at(2 * below, cols), pairs_at(2 * below + 2, cols));
    const double at_below = mismatch_at(kept, 2 * below, count);
    const double at_above = mismatch_at(kept, 2 * below + 2, count);
    f->axis = at_above < at_below ? below + 1 : below;
  } else {
    f->axis = from_column_centre < 0.0 ? below : below + 1;
  }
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
                 axis_finding* f) {
  if (best.asymmetry > doubtful_asymmetry) {
    f->doubtful = true;
    f->why = "only a rough mirror: the axis at " + place(x2) + " leaves " +
             percent(best.asymmetry) + " of the structure unmatched";
  } else if (distinct < doubtful_confidence) {
    f->doubtful = true;
    f->why = "a mirror at " + place(rival) + " fits almost as well";
  } else if (consistency < doubtful_confidence) {
    f->doubtful = true;
    f->why = "the mirror at " + place(x2) +
             " shows in too few of the image's bands of rows: noise may have made it";
  } else if (f->confidence < doubtful_confidence) {
    f->doubtful = true;
    f->why = "the positions beside boundary " + std::to_string(f->axis) +
             " fit almost as well: noise may have chosen it";
  }
}

// Why an image of this size cannot be judged, or "".
std::string size_refusal(const image_in& image) {
  if (image.rows <= 0 || image.cols <= 0 || image.data == nullptr) return "the image is empty";
  if (image.cols == 1) return "it has a single column";
  if (image.cols < min_cols)
    return "it has only " + std::to_string(image.cols) + " columns; at least " +
           std::to_string(min_cols) + " are needed to judge a mirror axis";
  return "";
}

template <typename T>
std::uint32_t largest_sample(const image_in& image) {
  T largest = 0;
  for (int r = 0; r < image.rows; ++r) {
    const T* row = row_of<T>(image, r);
    for (int c = 0; c < image.cols; ++c) largest = std::max(largest, row[c]);
  }
  return largest;
}

std::uint32_t largest_sample(const image_in& image) {
  if (image.type == sample_type::u8) return largest_sample<std::uint8_t>(image);
  if (image.type == sample_type::u16) return largest_sample<std::uint16_t>(image);
  return largest_sample<std::uint32_t>(image);
}

}  // namespace

axis_finding find_axis_in_rows(const image_in& image, std::uint32_t largest) {
  const std::string too_small = size_refusal(image);
  if (!too_small.empty()) return refusal(too_small);
  if (image.type == sample_type::f32 || image.type == sample_type::f64)
    return refusal("the axis is found from integer samples only, not from floating-point values");

  // (1) to (4): the profiles, the basins and the choice among them.
  profiles pr;
  const std::string nothing = add_up(image, largest, &pr);
  if (!nothing.empty()) return refusal(nothing);
  const int cols = image.cols;
  grid g;
  g.lo = 2 * min_overlap(cols);
  g.hi = 2 * cols - g.lo;
  g.step = (cols + coarse_pairs * 2 - 1) / (coarse_pairs * 2);
  g.reach = g.step + 2;
  const std::vector<judgement> basins =
      judge_basins(pr, g, coarse_asymmetry(pr, g.lo, g.hi, g.step));
  const judgement& chosen = choose(basins);

  // (5): settled on the kept bands, and judged there.
  const std::vector<double> kept = kept_profile(pr, chosen.kept);
  const local_fit fit = settle(kept, chosen.x2, g.lo, g.hi, 4 * g.reach);
  const judgement best = judge(pr, fit.x2);
  if (best.asymmetry > refuse_asymmetry)
    return refusal("no mirror symmetry: the best axis, at " + place(fit.x2) + ", leaves " +
                   percent(best.asymmetry) + " of the structure unmatched");
  if (best.band_asymmetry > refuse_band_asymmetry)
    return refusal("no mirror symmetry stands out of the noise: the best axis, at " +
                   place(fit.x2) + ", shows in too few of the image's bands of rows");

  // The sub-column centre and the boundary taken.
  const parabola curve = fit_parabola(fit);
  if (curve.rise + curve.floor <= 0.0)
    return refusal("no mirror symmetry: nothing near " + place(fit.x2) +
                   " tells one position from the next");
  axis_finding f;
  f.found = true;
  f.asymmetry = best.asymmetry;
  f.centre = 0.5 * static_cast<double>(fit.x2) + curve.offset;
  take_boundary(kept, fit.x2, cols, &f);

  // Confidence: sharpness * distinctness * consistency.
  int rival = -1;
  const double distinct =
      distinctness(basins, chosen, 2 * std::max(2 * g.reach, cols / 16), &rival);
  const double consistency = std::max(0.0, 1.0 - best.band_asymmetry / noise_band_asymmetry);
  f.confidence = sharpness(curve, fit.pairs) * distinct * consistency;
  if (best.asymmetry > noise_asymmetry && f.confidence < noise_confidence)
    return refusal("no mirror symmetry stands out of the noise: the best axis, at " +
                   place(fit.x2) + ", leaves " + percent(best.asymmetry) +
                   " of the structure unmatched and has no clear edge over others");
  judge_doubt(best, fit.x2, rival, distinct, consistency, &f);
  return f;
}

axis_finding find_axis(const std::uint32_t* samples, int rows, int cols, std::uint32_t maxval) {
  image_in image;
  image.data = samples;
  image.type = sample_type::u32;
  image.cols = cols;
  image.rows = rows;
  image.stride = static_cast<std::ptrdiff_t>(cols) * 4;
  return find_axis_in_rows(image, maxval);
}

int rows_to_find_axis(int cols, int rows) {
  constexpr int max_rows_ahead = 2048;
  constexpr double max_bytes_ahead = 64.0 * 1048576.0;
  const double fit = max_bytes_ahead / (4.0 * std::max(cols, 1));
  const double most = std::max(1.0, std::min(static_cast<double>(max_rows_ahead), fit));
  return std::min(rows, static_cast<int>(most));
}

axis_finding find_axis(const image_in& image) {
  image_in leading = image;
  if (leading.stride == 0)
    leading.stride = static_cast<std::ptrdiff_t>(leading.cols) *
                     static_cast<std::ptrdiff_t>(sample_size(leading.type));
  leading.rows = rows_to_find_axis(image.cols, image.rows);
  if (!size_refusal(leading).empty() || leading.type == sample_type::f32 ||
      leading.type == sample_type::f64)
    return find_axis_in_rows(leading, 0);
  return find_axis_in_rows(leading, largest_sample(leading));
}

}  // namespace korvind
