/*
 * Turns a slice through a distribution symmetric about an axis into tables of intensity and the
 * anisotropies beta2 and beta4 against radius, with errors, and into the same figures for chosen
 * radius ranges. The work is split in two: plan_distributions checks the settings and stores what
 * depends only on the slice's size and geometry, and measure_distributions then runs one slice of
 * that size against the plan. Measuring sums the folded pixels per bin, fits each bin, and for
 * each range goes back to the pixels for its moments. Refusals come back as a distribution_fault
 * that carries a kind and a formatted message.
 */
#include "analysis/distributions.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "analysis/legendre_fit.h"

namespace korvind {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double four_pi = 4.0 * pi;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Beyond this many bins a plan would be mostly empty bins, and its memory
// no longer small beside the slice's.
constexpr double most_bins = 4194304.0;

// The arguments must match the printf format, as the variadic call does not convert them: %td
// needs a ptrdiff_t, %g a double. vsnprintf cuts a message off at 255 characters and still
// terminates it.
distribution_fault fault_of(distribution_fault_kind kind, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  distribution_fault f;
  f.kind = kind;
  f.message = text;
  return f;
}

// Checks that position (the axis, or the centre row) is a whole or half
// within size pixels and gives it doubled; else says why, naming it.
distribution_fault check_position(const char* name, const char* unit, double position, int size,
                                  std::int64_t* twice) {
  // Both ends are allowed: at 0 or at size the centre lies on the slice's outer edge and one side
  // of the fold is empty.
  if (!std::isfinite(position) || position < 0.0 || position > static_cast<double>(size)) {
    return fault_of(distribution_fault_kind::bad_settings,
                    "%s %g lies outside the slice's %d %s (0 .. %d)", name, position, size, unit,
                    size);
  }
  // Doubling a double is exact here, so the floor test needs no tolerance: 3 gives 6 (a boundary),
  // 2.5 gives 5 (the centre of pixel 2), and 2.25 gives 4.5 and is refused.
  const double doubled = 2.0 * position;
  if (std::floor(doubled) != doubled) {
    return fault_of(distribution_fault_kind::bad_settings,
                    "%s %g is neither a boundary between pixels nor a pixel's centre (a whole or "
                    "a half)",
                    name, position);
  }
  *twice = static_cast<std::int64_t>(doubled);
  if (*twice % 2 == 1 && *twice > 2 * static_cast<std::int64_t>(size) - 1) {
    return fault_of(distribution_fault_kind::bad_settings, "%s %g lies outside the slice's %d %s",
                    name, position, size, unit);
  }
  return {};
}

// Folded columns of row j within the bins: place_pixel grows with i, so the
// first one beyond is found by bisection.
int reach_of(const bin_layout& layout, int j) {
  // place_pixel has to write a weight and a cosine, but the search uses only its bin. Asking
  // place_pixel itself, rather than solving for the radius, makes the edge agree with fill_plan
  // down to the rounding.
  double w = 0.0;
  double c = 0.0;
  int lo = 0;  // pixels below lo are in
  int hi = layout.x.extent;  // pixels from hi on are out
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (place_pixel(layout, mid, j, &w, &c) >= 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // When the loop ends lo equals hi, so this is both the first column outside the bins and the
  // number of columns inside. It is 0 if even column 0 is too far out.
  return lo;
}

// The plan's per-pixel arrays and per-bin geometric sums; may throw
// std::bad_alloc.
void fill_plan(distribution_plan* plan) {
  // Works in two passes: the first finds each row's reach and so the total, the second fills
  // arrays of exactly that size. The layout, its bin count and its inverse width must be set
  // before, since place_pixel reads them.
  const bin_layout& layout = plan->layout;
  std::size_t total = 0;
  for (int j = 0; j < layout.y.extent; ++j) {
    const int n = reach_of(layout, j);
    // Row j + 1 lies farther out at every column, so no later row reaches.
    if (n == 0) break;
    plan->reach.push_back(n);
    total += static_cast<std::size_t>(n);
  }
  plan->pixel_bin.resize(total);
  plan->pixel_weight.resize(total);
  plan->pixel_cos2.resize(total);
  plan->geometry.assign(static_cast<std::size_t>(plan->bins), bin_geometry_sums{});
  // p runs on across rows and is never reset, which gives the packed row-after-row order that
  // add_data_sums and add_shell_moments step through with the same reach values.
  std::size_t p = 0;
  for (int j = 0; j < static_cast<int>(plan->reach.size()); ++j) {
    const double rows_folded = fold_count(layout.y, j);
    for (int i = 0; i < plan->reach[static_cast<std::size_t>(j)]; ++i, ++p) {
      double w = 0.0;
      double c = 0.0;
      // k cannot be -1 here because i stays below the row's reach, so it can index the geometry
      // unchecked.
      const int k = place_pixel(layout, i, j, &w, &c);
      plan->pixel_bin[p] = k;
      plan->pixel_weight[p] = w;
      plan->pixel_cos2[p] = c;
      // Slice pixels behind this folded one: 4 with all mirrors present, 2 or 1 on the centre
      // lines or where the slice is lopsided.
      const double count = rows_folded * fold_count(layout.x, i);
      bin_geometry_sums& g = plan->geometry[static_cast<std::size_t>(k)];
      // PyAbel's order: (w * count) * c^j, the powers of c built up one
      // factor at a time.
      const double wn = w * count;
      // The weight is squared before the count multiplies it, since each mirror pixel adds its own
      // w^2. With w = 0.5 and count = 4, gram[0] grows by 2 and square[0] by 1.
      const double uu = (w * w) * count;
      double power = 1.0;
      for (int e = 0; e < 5; ++e) {
        if (e == 0) {
          g.gram[0] += wn;
          g.square[0] += uu;
        } else {
          power = e == 1 ? c : c * power;
          g.gram[e] += wn * power;
          g.square[e] += uu * power;
        }
      }
      g.pixels += count;
      // Pixels on the axis have dx = 0 and so weight 0; they count in pixels but not here. The
      // pole is the exception, as place_pixel gives it weight 1.
      if (w > 0.0) g.weighted += count;
    }
  }
}

// A range's bins, first .. last, by radius k * width within [lo, hi].
void bins_of_range(const radius_range& range, double width, int bins, int* first, int* last) {
  // The division may round across a whole number, so it only supplies a starting guess; the loops
  // settle it by comparing k * width itself with the limits. With width 1, the range 2.5 to 5
  // gives bins 3 .. 5, while 2.2 to 2.8 gives first 3 and last 2, which means no bin.
  int k = static_cast<int>(std::ceil(range.lo / width));
  while (k > 0 && static_cast<double>(k - 1) * width >= range.lo) --k;
  while (k < bins && static_cast<double>(k) * width < range.lo) ++k;
  // The cap is needed because hi may lie up to half a width beyond the last bin's radius.
  int m = static_cast<int>(std::min(std::floor(range.hi / width), static_cast<double>(bins - 1)));
  while (m + 1 < bins && static_cast<double>(m + 1) * width <= range.hi) ++m;
  while (m >= 0 && static_cast<double>(m) * width > range.hi) --m;
  *first = k;
  *last = m;
}

// Zero ranges pass even with null pointers. The summaries are only tested for presence here, not
// written, and the first range that fails decides the fault; messages number the ranges from 1.
distribution_fault check_ranges(const distribution_plan& plan, const radius_range* ranges,
                                int count, const range_summary* out) {
  if (count < 0) {
    return fault_of(distribution_fault_kind::bad_settings, "%d ranges: a count below 0", count);
  }
  if (count > 0 && (ranges == nullptr || out == nullptr)) {
    return fault_of(distribution_fault_kind::bad_settings,
                    "%d ranges, but no ranges or no room for their summaries", count);
  }
  const double width = plan.settings.bin_width;
  // Bins are centred on multiples of the width, so the last one ends half a width past its radius:
  // 11 bins of width 2 have their last radius at 20 and end at 21.
  const double outer = plan.last_radius + 0.5 * width;
  for (int n = 0; n < count; ++n) {
    const radius_range& r = ranges[n];
    if (!std::isfinite(r.lo) || !std::isfinite(r.hi) || r.lo < 0.0 || r.hi < r.lo) {
      return fault_of(distribution_fault_kind::bad_settings,
                      "range %d (%g, %g) is not a radius range: it needs 0 <= lo <= hi", n + 1,
                      r.lo, r.hi);
    }
    if (r.hi > outer) {
      return fault_of(distribution_fault_kind::bad_settings,
                      "range %d (%g, %g) reaches beyond the last bin, which ends at radius %g", n + 1,
                      r.lo, r.hi, outer);
    }
    if (r.hi > plan.full_radius) {
      return fault_of(distribution_fault_kind::bad_settings,
                      "range %d (%g, %g) reaches beyond radius %g, up to which the slice holds "
                      "every direction",
                      n + 1, r.lo, r.hi, plan.full_radius);
    }
    // This must follow the limit checks above: they keep lo and hi finite and within the bins, so
    // the conversions to int in bins_of_range fit.
    int first = 0;
    int last = 0;
    bins_of_range(r, width, plan.bins, &first, &last);
    if (first > last) {
      return fault_of(distribution_fault_kind::bad_settings,
                      "range %d (%g, %g) holds no bin (bins lie at multiples of %g)", n + 1, r.lo,
                      r.hi, width);
    }
  }
  return {};
}

}  // namespace

namespace {

// What the settings make of a slice of rows x cols, checked.
struct geometry_numbers {
  // Positions are kept doubled so that halves stay whole numbers; make_fold_side tells a boundary
  // from a pixel centre by whether the number is even.
  std::int64_t twice_axis = 0;
  std::int64_t twice_row = 0;
  double full_radius = 0.0;
  int bins = 0;
};

// The numbers may be used only when the returned fault is empty, since a refusal can leave them
// partly filled. As an example, 80 rows and 100 columns with axis 30 and centre row 40 give hor =
// 69.5, ver = 39.5 and farthest about 79.9.
distribution_fault check_geometry(int rows, int cols, const distribution_settings& settings,
                                  geometry_numbers* numbers) {
  if (rows <= 0 || cols <= 0) {
    return fault_of(distribution_fault_kind::bad_image, "the slice is empty (%d rows, %d columns)",
                    rows, cols);
  }
  if (auto f = check_position("axis", "columns", settings.axis, cols, &numbers->twice_axis)) {
    return f;
  }
  if (auto f = check_position("centre row", "rows", settings.row, rows, &numbers->twice_row)) {
    return f;
  }
  const double width = settings.bin_width;
  if (!std::isfinite(width) || !(width > 0.0)) {
    return fault_of(distribution_fault_kind::bad_settings, "bin width %g is not a positive number",
                    width);
  }
  // The distances from the centre to the farthest column and row centres.
  const double hor = std::max(static_cast<double>(cols) - 0.5 - settings.axis, settings.axis - 0.5);
  const double ver = std::max(static_cast<double>(rows) - 0.5 - settings.row, settings.row - 0.5);
  const double farthest = std::sqrt(hor * hor + ver * ver);
  double max_radius = settings.max_radius;
  if (std::isnan(max_radius)) {
    return fault_of(distribution_fault_kind::bad_settings, "the largest radius is not a number");
  }
  // A negative largest radius asks for the default, the largest one at which every direction is
  // still covered. A larger one may be given, up to the farthest pixel centre.
  if (max_radius < 0.0) {
    max_radius = std::min(hor, ver);
  } else if (max_radius > farthest) {
    return fault_of(distribution_fault_kind::bad_settings,
                    "largest radius %g lies beyond the farthest pixel centre, at %g", max_radius,
                    farthest);
  }
  // The 1 is for the bin at radius 0: a largest radius of 39.5 with width 1 gives 40 bins, at 0 ..
  // 39. The count stays a double until it has passed the limit, because a tiny width could make it
  // too large for an int.
  const double bins = std::floor(max_radius / width) + 1.0;
  if (bins > most_bins) {
    return fault_of(distribution_fault_kind::bad_settings,
                    "bin width %g makes %.0f bins up to radius %g; at most %.0f", width, bins,
                    max_radius, most_bins);
  }
  // Taken from the slice and not from max_radius, so bins may go on beyond it, but check_ranges
  // refuses ranges that do.
  numbers->full_radius = std::min(hor, ver);
  numbers->bins = static_cast<int>(bins);
  return {};
}

}  // namespace

// Runs the same checks as plan_distributions without building anything. An accepted geometry has
// at least one bin, so 0 always means a fault.
int distribution_bins(int rows, int cols, const distribution_settings& settings,
                      distribution_fault* fault) {
  geometry_numbers numbers;
  *fault = check_geometry(rows, cols, settings, &numbers);
  return *fault ? 0 : numbers.bins;
}

// The plan is cleared before the checks and again if memory runs out, so a refused call leaves no
// half-built plan behind.
distribution_fault plan_distributions(int rows, int cols, const distribution_settings& settings,
                                      distribution_plan* plan) {
  *plan = distribution_plan{};
  geometry_numbers numbers;
  if (auto f = check_geometry(rows, cols, settings, &numbers)) return f;
  plan->rows = rows;
  plan->cols = cols;
  plan->settings = settings;
  plan->bins = numbers.bins;
  plan->last_radius = static_cast<double>(plan->bins - 1) * settings.bin_width;
  plan->full_radius = numbers.full_radius;
  plan->layout.x = make_fold_side(cols, numbers.twice_axis);
  plan->layout.y = make_fold_side(rows, numbers.twice_row);
  plan->layout.bins = plan->bins;
  plan->layout.inverse_width = 1.0 / settings.bin_width;
  try {
    fill_plan(plan);
  } catch (const std::bad_alloc&) {
    *plan = distribution_plan{};
    return fault_of(distribution_fault_kind::out_of_memory,
                    "no memory for the plan of a %d x %d slice", rows, cols);
  }
  return {};
}

// The returned pointers point into the table's vectors, so they hold only until those are resized
// or destroyed. Range summaries are sized here but are not part of the result; they go to
// measure_distributions separately. An allocation failure is thrown, not returned as a fault.
distribution_bins_out bins_out_for(const distribution_plan& plan, std::size_t range_count,
                                   distributions* table) {
  const std::size_t bins = static_cast<std::size_t>(plan.bins);
  for (std::vector<double>* v : {&table->r, &table->intensity, &table->intensity_error,
                                 &table->beta2, &table->beta2_error, &table->beta4,
                                 &table->beta4_error})
    v->resize(bins);
  table->pixels.resize(bins);
  table->terms.resize(bins);
  table->ranges.resize(range_count);
  distribution_bins_out out;
  out.r = table->r.data();
  out.intensity = table->intensity.data();
  out.intensity_error = table->intensity_error.data();
  out.beta2 = table->beta2.data();
  out.beta2_error = table->beta2_error.data();
  out.beta4 = table->beta4.data();
  out.beta4_error = table->beta4_error.data();
  out.pixels = table->pixels.data();
  out.terms = table->terms.data();
  return out;
}

// Nothing is written to out or range_out until the plan, the slice, the ranges and the pixel
// values have been accepted. The plan is only read, so it can serve many slices.
distribution_fault measure_distributions(const distribution_plan& plan, const slice_in& slice,
                                         const radius_range* ranges, int range_count,
                                         const distribution_bins_out& out,
                                         range_summary* range_out) {
  if (plan.bins <= 0) {
    return fault_of(distribution_fault_kind::bad_settings,
                    "the plan is empty: plan_distributions refused it or was not called");
  }
  if (slice.rows != plan.rows || slice.cols != plan.cols) {
    return fault_of(distribution_fault_kind::bad_image,
                    "the slice is %d x %d (rows x columns) but its plan is for %d x %d", slice.rows,
                    slice.cols, plan.rows, plan.cols);
  }
  if (slice.values == nullptr) {
    return fault_of(distribution_fault_kind::bad_image, "the slice has no values");
  }
  slice_view view;
  view.values = slice.values;
  view.sigma = slice.sigma;
  // A stride counts floats, not bytes, and 0 stands for rows packed without gaps.
  view.stride = slice.stride == 0 ? slice.cols : slice.stride;
  view.sigma_stride = slice.sigma_stride == 0 ? slice.cols : slice.sigma_stride;
  if (view.stride < slice.cols || (view.sigma != nullptr && view.sigma_stride < slice.cols)) {
    return fault_of(distribution_fault_kind::bad_image,
                    "a stride (%td for the values, %td for sigma) is below the slice's %d columns",
                    view.stride, view.sigma_stride, slice.cols);
  }
  if (auto f = check_ranges(plan, ranges, range_count, range_out)) return f;

  const std::size_t bins = static_cast<std::size_t>(plan.bins);
  std::vector<bin_data_sums> sums;
  std::vector<double> row_scratch;
  std::vector<legendre_coefficients> fits;
  std::vector<float> zeros;
  try {
    // These must start at zero because add_data_sums adds to what is there. The scratch row holds
    // two runs of folded columns, one for values and one for squares, while zeros is as long as a
    // slice row because it stands in for one.
    sums.assign(bins, bin_data_sums{});
    row_scratch.resize(2 * static_cast<std::size_t>(plan.layout.x.extent));
    fits.resize(bins);
    zeros.assign(static_cast<std::size_t>(plan.cols), 0.0f);
  } catch (const std::bad_alloc&) {
    return fault_of(distribution_fault_kind::out_of_memory, "no memory for %d bins' sums",
                    plan.bins);
  }

  folded_pixels pixels;
  pixels.reach = plan.reach.data();
  pixels.rows = static_cast<int>(plan.reach.size());
  pixels.bin = plan.pixel_bin.data();
  pixels.weight = plan.pixel_weight.data();
  pixels.cos2 = plan.pixel_cos2.data();
  // The summing pass only reports that some pixel is bad; first_bad_pixel then walks the slice
  // again to find it, a cost paid only on failure. Pixels beyond the last bin are not looked at,
  // so a NaN in a far corner is accepted.
  if (!add_data_sums(plan.layout, pixels, view, sums.data(), row_scratch.data(), zeros.data())) {
    int row = 0;
    int col = 0;
    bool in_sigma = false;
    first_bad_pixel(plan.layout, pixels, view, &row, &col, &in_sigma);
    if (in_sigma) {
      return fault_of(distribution_fault_kind::bad_image,
                      "sigma at row %d, column %d is negative or not a finite number", row, col);
    }
    return fault_of(distribution_fault_kind::bad_image,
                    "the value at row %d, column %d is not a finite number", row, col);
  }

  const double width = plan.settings.bin_width;
  const bool sigma_given = slice.sigma != nullptr;
  for (std::size_t k = 0; k < bins; ++k) {
    // sigma_given must match how add_data_sums filled the noise sums: from the sigmas when there
    // are any, otherwise from the squared values.
    const legendre_coefficients fit = fit_bin(plan.geometry[k], sums[k], sigma_given);
    fits[k] = fit;
    const double r = static_cast<double>(k) * width;
    double intensity = 0.0;
    double intensity_error = 0.0;
    // Bin 0 has no shell surface, so its intensity and error stay 0 whatever the fit gave;
    // multiplying by a zero jacobian would let a NaN through.
    if (r > 0.0) {
      const double jacobian = four_pi * (r * r);
      intensity = jacobian * fit.c[0];
      intensity_error = jacobian * std::sqrt(std::max(fit.cov[0][0], 0.0));
      // An undefined variance must show as a NaN error, whereas one that is slightly negative is
      // clamped and gives 0.
      if (std::isnan(fit.cov[0][0])) intensity_error = nan;
    }
    double beta2 = 0.0;
    double beta2_error = 0.0;
    double beta4 = 0.0;
    double beta4_error = 0.0;
    // The index picks the fit's coefficient, not the Legendre order: 1 is the P_2 term and 2 the
    // P_4 term.
    beta_of(fit, 1, &beta2, &beta2_error);
    beta_of(fit, 2, &beta4, &beta4_error);
    // Each output array may be null on its own, so a caller can ask for just some columns.
    if (out.r != nullptr) out.r[k] = r;
    if (out.intensity != nullptr) out.intensity[k] = intensity;
    if (out.intensity_error != nullptr) out.intensity_error[k] = intensity_error;
    if (out.beta2 != nullptr) out.beta2[k] = beta2;
    if (out.beta2_error != nullptr) out.beta2_error[k] = beta2_error;
    if (out.beta4 != nullptr) out.beta4[k] = beta4;
    if (out.beta4_error != nullptr) out.beta4_error[k] = beta4_error;
    if (out.pixels != nullptr) out.pixels[k] = static_cast<std::int64_t>(plan.geometry[k].pixels);
    if (out.terms != nullptr) out.terms[k] = fit.terms;
  }

  if (range_count > 0) {
    std::vector<double> variance;
    try {
      variance.resize(bins);
    } catch (const std::bad_alloc&) {
      return fault_of(distribution_fault_kind::out_of_memory, "no memory for %d bins' sums",
                      plan.bins);
    }
    // add_shell_moments uses these only when the slice has no sigmas, as the scatter to assume for
    // each pixel of a bin.
    for (std::size_t k = 0; k < bins; ++k) variance[k] = fits[k].variance;
    for (int n = 0; n < range_count; ++n) {
      range_summary& s = range_out[n];
      s = range_summary{};
      s.lo = ranges[n].lo;
      s.hi = ranges[n].hi;
      // The same call with the same width and bins as in check_ranges, so the run is known to hold
      // at least one bin.
      bins_of_range(ranges[n], width, plan.bins, &s.first_bin, &s.last_bin);
      for (int k = s.first_bin; k <= s.last_bin; ++k) {
        s.pixels += static_cast<std::int64_t>(plan.geometry[static_cast<std::size_t>(k)].pixels);
      }
      // A fresh zeroed shell for each range, so ranges may overlap and a shared bin counts fully
      // in both.
      shell_moments shell{};
      add_shell_moments(plan.layout, pixels, view, s.first_bin, s.last_bin, variance.data(),
                        &shell, row_scratch.data(), zeros.data());
      // Moment m_n of P_n is 2 / (2n + 1) of its coefficient over a full
      // sphere; the particles are pi m_0 (see distributions.h).
      const double scale[3] = {1.0, 5.0, 9.0};
      // The factors 2n + 1 leave out the common 1/2, so c holds twice the coefficients, which does
      // not change their ratios. A covariance takes both factors: the P_2, P_4 entry is scaled by
      // 5 * 9 = 45.
      legendre_coefficients c;
      c.terms = 3;
      for (int a = 0; a < 3; ++a) {
        c.c[a] = scale[a] * shell.m[a];
        for (int b = 0; b < 3; ++b) c.cov[a][b] = scale[a] * scale[b] * shell.cov[a][b];
      }
      // Each pixel stands for half a ring about the axis, of length pi |dx|, and |dx| is already
      // in m[0]. That is why this uses the moment directly and needs no r^2 factor as the bins do.
      s.intensity = pi * shell.m[0];
      s.intensity_error =
          std::isnan(shell.cov[0][0]) ? nan : pi * std::sqrt(std::max(shell.cov[0][0], 0.0));
      beta_of(c, 1, &s.beta2, &s.beta2_error);
      beta_of(c, 2, &s.beta4, &s.beta4_error);
    }
  }
  return {};
}

}  // namespace korvind
