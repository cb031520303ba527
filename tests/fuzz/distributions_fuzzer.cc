// The distributions of fuzzed slices through the public call: any slice,
// axis, centre row (given or found), bin width, largest radius and ranges
// must give a fault with a one-line reason or distributions that keep the
// contract of analysis/distributions.h: every array one entry per bin, r at
// the bins' radii, NaN exactly where something could not be fitted, no
// negative error, and the values (intensities, betas) the same bits whether
// or not sigma was given. A slice whose values are finite is never refused
// for its values, whatever lies in the padding between its rows.
//
// Input layout: 10 bytes of settings (see the body), then the bytes the
// values and sigmas are taken from, over and over.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "korvind/korvind.h"

namespace {

// Rows and columns at most: the work is O(pixels), the bins O(radius / width).
constexpr int max_side = 48;

struct byte_reader {
  const std::uint8_t* p;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t next() { return at < size ? p[at++] : 0; }
};

// A position in edge coordinates: a boundary, a pixel centre, the edges,
// or one that must be refused.
double draw_position(int mode, int at, int size) {
  switch (mode & 7) {
    case 0:
    case 1: return static_cast<double>(at % (size + 1));
    case 2:
    case 3: return static_cast<double>(at % (size > 0 ? size : 1)) + 0.5;
    case 4: return mode & 8 ? 0.5 : size - 0.5;
    case 5: return mode & 8 ? 0.0 : static_cast<double>(size);
    case 6: return static_cast<double>(at % (size + 1)) + 0.25;
    default: {
      const double refused[] = {-0.5, size + 0.5, std::numeric_limits<double>::infinity(),
                                std::nan("")};
      return refused[at % 4];
    }
  }
}

double draw_width(int b) {
  const double widths[] = {1.0, 0.5, 2.0, 0.3, 1.7, 3.0, 0.0, -1.0, std::nan(""), 1e-300,
                           0.1, 7.5, 0.05, std::numeric_limits<double>::infinity(), 1.0, 1.0};
  if (b < 16) return widths[b];
  return 0.02 + (b - 16) / 16.0;  // 0.02 .. 15
}

bool same(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void check_fault(const korvind::fault& f) {
  if (f.message.empty() || f.message.find('\n') != std::string::npos) std::abort();
}

void check_nonnegative(double error) {
  if (error < 0.0) std::abort();
}

// What holds of one result on its own.
void check_result(const korvind::distributions& d, const korvind::distribution_settings& s,
                  const std::vector<korvind::radius_range>& ranges, bool sigma_given, int rows,
                  int cols) {
  const std::size_t bins = d.r.size();
  if (bins == 0) std::abort();
  for (const std::vector<double>* v : {&d.intensity, &d.intensity_error, &d.beta2,
                                       &d.beta2_error, &d.beta4, &d.beta4_error})
    if (v->size() != bins) std::abort();
  if (d.pixels.size() != bins || d.terms.size() != bins || d.ranges.size() != ranges.size())
    std::abort();
  if (!s.row_auto && !same(d.row, s.row)) std::abort();
  if (!same(d.axis, s.axis)) std::abort();
  std::int64_t pixels = 0;
  for (std::size_t k = 0; k < bins; ++k) {
    if (!same(d.r[k], static_cast<double>(k) * s.bin_width)) std::abort();
    const int terms = d.terms[k];
    if (terms < 0 || terms > 3 || d.pixels[k] < 0) std::abort();
    pixels += d.pixels[k];
    check_nonnegative(d.intensity_error[k]);
    check_nonnegative(d.beta2_error[k]);
    check_nonnegative(d.beta4_error[k]);
    const double intensity = d.intensity[k];
    if (k == 0) {
      // At r = 0 the intensity is 0 with error 0, whatever the bin holds.
      if (intensity != 0.0 || d.intensity_error[k] != 0.0) std::abort();
    } else {
      // The intensity is not a number exactly when nothing was fitted.
      if (std::isnan(intensity) != (terms == 0)) std::abort();
      // A beta is NaN exactly when it was not fitted or c0 is 0; r > 0
      // here, so c0 is 0 exactly where the intensity is (c0 stays far
      // above where 4 pi r^2 c0 could underflow).
      if (std::isnan(d.beta2[k]) != (terms < 2 || intensity == 0.0)) std::abort();
      if (std::isnan(d.beta4[k]) != (terms < 3 || intensity == 0.0)) std::abort();
      if (sigma_given && terms > 0 && std::isnan(d.intensity_error[k])) std::abort();
      // Errors come from one covariance: with it, every beta fitted has one.
      if (!std::isnan(d.intensity_error[k])) {
        if (!std::isnan(d.beta2[k]) && std::isnan(d.beta2_error[k])) std::abort();
        if (!std::isnan(d.beta4[k]) && std::isnan(d.beta4_error[k])) std::abort();
      }
    }
    if (terms < 2 && !std::isnan(d.beta2[k])) std::abort();
    if (terms < 3 && !std::isnan(d.beta4[k])) std::abort();
  }
  if (pixels > static_cast<std::int64_t>(rows) * cols) std::abort();
  for (std::size_t n = 0; n < ranges.size(); ++n) {
    const korvind::range_summary& g = d.ranges[n];
    if (!same(g.lo, ranges[n].lo) || !same(g.hi, ranges[n].hi)) std::abort();
    if (g.first_bin < 0 || g.first_bin > g.last_bin || g.last_bin >= static_cast<int>(bins))
      std::abort();
    if (g.pixels < 0 || std::isnan(g.intensity)) std::abort();
    check_nonnegative(g.intensity_error);
    check_nonnegative(g.beta2_error);
    check_nonnegative(g.beta4_error);
    // A range fits all three terms from its shell's moments: its betas are
    // NaN exactly where m0, and so the intensity, is 0.
    if (std::isnan(g.beta2) != (g.intensity == 0.0) || std::isnan(g.beta4) != (g.intensity == 0.0))
      std::abort();
    if (sigma_given && std::isnan(g.intensity_error)) std::abort();
    if (!std::isnan(g.intensity_error) && !std::isnan(g.beta2) &&
        (std::isnan(g.beta2_error) || std::isnan(g.beta4_error)))
      std::abort();
  }
}

// The same slice without sigma and with it: the values may not change.
void check_values_alike(const korvind::distributions& a, const korvind::distributions& b) {
  if (!same(a.row, b.row) || a.r.size() != b.r.size() || a.ranges.size() != b.ranges.size())
    std::abort();
  for (std::size_t k = 0; k < a.r.size(); ++k)
    if (!same(a.intensity[k], b.intensity[k]) || !same(a.beta2[k], b.beta2[k]) ||
        !same(a.beta4[k], b.beta4[k]) || a.terms[k] != b.terms[k] || a.pixels[k] != b.pixels[k])
      std::abort();
  for (std::size_t n = 0; n < a.ranges.size(); ++n) {
    const korvind::range_summary &x = a.ranges[n], &y = b.ranges[n];
    if (!same(x.intensity, y.intensity) || !same(x.beta2, y.beta2) || !same(x.beta4, y.beta4) ||
        x.first_bin != y.first_bin || x.last_bin != y.last_bin || x.pixels != y.pixels)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  byte_reader in{data, size};
  const int rows = in.next() % (max_side + 1);
  const int cols = in.next() % (max_side + 1);
  const int b2 = in.next(), b3 = in.next(), b4 = in.next(), b5 = in.next();
  korvind::distribution_settings s;
  s.axis = draw_position(b2 & 15, b3, cols);
  s.row = draw_position(b2 >> 4, b4, rows);
  s.row_auto = (b5 & 1) != 0;
  s.bin_width = draw_width(in.next());
  const int b7 = in.next();
  // Below 0: the default; else a radius within the slice, or beyond it.
  const double radii[] = {-1.0, -1.0, 0.0, std::nan(""), 1e9};
  s.max_radius = b7 < 5 ? radii[b7] : (b7 - 5) * 0.25;
  // How values are read: small whole numbers, or any float bits, NaN and
  // infinities included; sigmas likewise, maybe some negative.
  const bool raw_values = (b5 & 2) != 0;
  const bool raw_sigma = (b5 & 4) != 0;
  const int padding = (b5 >> 3) & 3;
  const int range_count = (b5 >> 5) & 3;
  std::vector<korvind::radius_range> ranges;
  for (int n = 0; n < range_count; ++n) {
    const double width = std::isfinite(s.bin_width) && s.bin_width > 0.0 ? s.bin_width : 1.0;
    const double lo = in.next() * width / 4.0;
    ranges.push_back({lo, lo + in.next() * width / 4.0});
  }

  const std::size_t stride = static_cast<std::size_t>(cols + padding);
  const std::size_t floats = stride * static_cast<std::size_t>(rows);
  // Padding holds NaN: read, it would refuse the slice.
  std::vector<float> values(floats, std::nanf("")), sigma(floats, std::nanf(""));
  const std::uint8_t* pool = data + in.at;
  const std::size_t pool_size = size - std::min(size, in.at);
  std::size_t drawn = 0;
  auto byte = [&] { return pool_size ? pool[drawn++ % pool_size] : std::uint8_t{0}; };
  auto draw = [&](bool raw) {
    if (!raw) return static_cast<float>(byte());
    std::uint32_t bits = 0;
    for (int b = 0; b < 4; ++b) bits = bits << 8 | byte();
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  };
  bool finite = true;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const std::size_t i = static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c);
      values[i] = draw(raw_values);
      sigma[i] = raw_sigma ? draw(true) : draw(false) / 16.0f;
      finite = finite && std::isfinite(values[i]);
    }
  bool sigma_fine = true;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const float v = sigma[static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c)];
      sigma_fine = sigma_fine && std::isfinite(v) && v >= 0.0f;
    }

  korvind::slice_in slice{values.data(), nullptr, rows, cols,
                          static_cast<std::ptrdiff_t>(stride), 0};
  korvind::distributions plain;
  const korvind::fault f = korvind::measure_distributions(slice, s, ranges, &plain);
  if (f) {
    check_fault(f);
    if (f.kind == korvind::fault_kind::bad_image && finite && rows > 0 && cols > 0) std::abort();
  } else {
    // A value that is not finite may lie beyond the last bin, unread.
    check_result(plain, s, ranges, false, rows, cols);
  }

  slice.sigma = sigma.data();
  slice.sigma_stride = static_cast<std::ptrdiff_t>(stride);
  korvind::distributions with_sigma;
  const korvind::fault g = korvind::measure_distributions(slice, s, ranges, &with_sigma);
  if (g) {
    check_fault(g);
    // Sigma can only add a refusal of its own, of a sigma that is not fine;
    // any other is the same as without it.
    if (!f && (g.kind != korvind::fault_kind::bad_image || sigma_fine)) std::abort();
    if (f && f.kind != korvind::fault_kind::bad_image && (g.kind != f.kind || g.message != f.message))
      std::abort();
    if (f && f.kind == korvind::fault_kind::bad_image && g.kind != f.kind) std::abort();
  } else {
    if (f) std::abort();
    check_result(with_sigma, s, ranges, true, rows, cols);
    check_values_alike(plain, with_sigma);
  }
  return 0;
}
