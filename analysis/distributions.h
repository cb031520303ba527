#ifndef KORVIND_ANALYSIS_DISTRIBUTIONS_H
#define KORVIND_ANALYSIS_DISTRIBUTIONS_H

// What a photo-electron image is published as, from its inverted slice: the
// speed distribution and the anisotropy parameters beta2 and beta4 per
// radius, and the same summed over chosen rings, each with its standard
// error.
//
//   korvind::distribution_settings s;
//   s.axis = 512.0;                       // the boundary left of column 512
//   s.row = 512.0;                        // the boundary above row 512
//   korvind::distribution_plan plan;
//   if (auto f = korvind::plan_distributions(rows, cols, s, &plan)) return f.message;
//   std::vector<double> r(plan.bins), i(plan.bins), ie(plan.bins), b2(plan.bins), ...;
//   korvind::distribution_bins_out out{r.data(), i.data(), ie.data(), b2.data(), ...};
//   korvind::slice_in slice{values, nullptr, rows, cols, cols, 0};
//   if (auto f = korvind::measure_distributions(plan, slice, nullptr, 0, out, nullptr)) ...
//
// The model. The slice is the central plane of a distribution that is
// cylindrically symmetric about a vertical line (the axis, where the
// polarisation points) and, at each radius r from the centre (axis, row),
// has the angular form
//   I(r, theta) = c0(r) [1 + beta2 P2(cos theta) + beta4 P4(cos theta)]
// with theta measured from the vertical. Only even orders are fitted, so
// the top and bottom halves are taken as mirrors and the sign of theta does
// not matter.
//
// Geometry. Column c spans [c, c + 1) and row r spans [r, r + 1); the axis
// and the centre row are edge coordinates that must each be a whole number
// (a boundary between pixels) or a half (a pixel's centre). Pixel (r, c)
// lies at dx = c + 0.5 - axis, dy = r + 0.5 - row, radius sqrt(dx^2 + dy^2).
// On those positions the four mirror images of a pixel (left, right, up,
// down) fall on pixel centres exactly, so the slice is first folded into one
// quadrant by adding them; a pixel on the axis (or centre row) itself, when
// the axis passes through a column's centre, counts once. Bin k (k = 0 ..
// bins - 1) is centred on radius k * bin_width and holds the pixels with
// k - 1/2 <= r / bin_width < k + 1/2 (r / bin_width computed as r times
// 1 / bin_width): the nearest bin, and a pixel exactly halfway goes to the
// outer one. Pixels beyond the last bin are not read at all.
//
// The fit. In each bin, P0 = 1, P2(cos theta) and P4(cos theta) are fitted to
// the pixel values by least squares weighted by |sin theta| = |dx| / r: the
// weight of the ring each slice pixel stands for in three dimensions, with
// which the Legendre polynomials are orthogonal. The centre pixel itself
// (r = 0, only when both axis and row pass through pixel centres) has weight
// 1 and cos theta = 0; a pixel on the axis elsewhere has weight 0 and so
// does not enter the fit (it still counts in pixels). The weights do not
// change when sigma is given, so values never depend on whether errors are
// asked for.
//   c0, c2, c4   the fitted coefficients of P0, P2, P4
//   intensity    4 pi r^2 c0 with r = k * bin_width: the speed distribution
//                per unit radius (pixels), the integral over all directions
//                of the three-dimensional distribution at radius r
//   beta2, beta4 c2 / c0 and c4 / c0
// A bin with too few distinct directions for three terms (at bin_width 1 the
// innermost one or two) is fitted with as many as its pixels determine: terms says how
// many (3: P0, P2, P4; 2: P0, P2; 1: P0; 0: no pixel of nonzero weight).
// Whatever was not fitted is NaN, as is a beta where c0 is exactly 0 (no
// intensity to be anisotropic); nothing else is NaN. At r = 0 the intensity
// is 0 with error 0 whatever the bin holds.
//
// Standard errors. With sigma given, the pixel values are taken as
// independent with those standard deviations (the inversion correlates
// neighbouring values along a row, so this is an approximation), and their
// covariance goes exactly through the folding and the fit, which are linear
// in the values: cov(c) = C X^T W S W X C with C = (X^T W X)^-1, S =
// diag(sigma^2). Without sigma, the values of one bin are taken to share one
// unknown variance s^2, estimated from the weighted residuals of its fit:
// s^2 = sum w e^2 / (sum w - tr(C X^T W^2 X)), unbiased for these weights,
// and cov(c) = s^2 C X^T W^2 X C. (The usual s^2 (X^T W X)^-1 holds only when
// the weights are inverse variances; |sin theta| is not, and it would
// understate the errors by about a tenth.) The residuals also take up what
// the model leaves out: the change of the distribution with radius within
// a bin and any asymmetry between the folded quarters; where that outweighs
// the noise (the steep flanks of a ring a few pixels wide) these errors
// exceed what the noise alone gives. A bin with no more weighted
// pixels than fitted terms has no residual to judge from: its errors are
// NaN. Errors of beta are first order: var(beta_n) = (var c_n - 2 beta_n
// cov(c0, c_n) + beta_n^2 var c0) / c0^2.
//
// Ranges. A range (lo, hi) takes the bins whose radius k * bin_width lies
// in [lo, hi] (both ends included) and counts the particles of that shell
// pixel by pixel rather than adding the bins' fits. A slice pixel at (dx,
// dy) stands for a ring of revolution of volume 2 pi |dx| about the axis,
// and the two halves of the slice count alike, so the shell holds
//   intensity = pi sum |dx| v,
// and its Legendre moments m_n = sum |dx| v P_n(cos theta) give
//   beta_n = (2n + 1) m_n / m_0.
// This quadrature is far more accurate on a pixel lattice than the sum of
// the bins (for a ring 2.5 pixels wide at radius 25: 3e-5 against 7e-3 in
// the intensity, 1e-4 against 2e-2 in beta4), but it needs every
// direction, so a range must end within full_radius = min(HOR, VER).
// Errors propagate as for the bins, first order for the ratio: from sigma,
// or with each pixel taking its bin's residual variance s^2, so a range
// holding a bin with no residual estimate has no errors (NaN).
//
// Against PyAbel 0.9.1: on a slice with axis = c + 0.5 and row = r + 0.5,
// bin_width 1 and the same last bin, intensity, beta2 and beta4 agree with
// abel.tools.vmi.Distributions(origin=(r, c), order=4, method='nearest',
// rmax=bins - 1).Ibeta() to rounding wherever terms is 3 (1e-13 relative at
// most on the O2- image of PyAbel's examples: the sums are formed as PyAbel
// forms them; the 3 x 3 solve is in the Legendre basis here, in powers of
// cos^2 theta there). Deliberate differences: what PyAbel reports as 0 for
// a beta it could not fit (terms < 3) or divide (c0 = 0), this reports as NaN;
// PyAbel takes the origin on a pixel centre only, while this also takes
// boundaries; PyAbel summarises a ring by averaging c0 and c_n over a window
// of bins (Ibeta(window)) or by refitting the intensity summed over radius
// on a polar grid (radial_integration), where a range here counts the
// shell's pixels as above; and PyAbel decides a lower rank only on an
// exactly zero determinant, this on one below 1e-9 of the product of the
// diagonal (in the Legendre basis).
//
// Nothing here writes to a standard stream or ends the process: every fault
// comes back as a value. Plans are read only once made, and may serve any
// number of threads at once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/bin_sums.h"
#include "korvind/korvind.h"

namespace korvind {

// What can go wrong, in the engine's terms: bad_settings (an axis or row
// outside the slice or off the half-pixel grid, a bin width, maximum
// radius or range it cannot take), bad_image (an empty slice, a stride, a
// slice that does not match its plan, a value that is not a finite number
// or a sigma that is negative or not finite), out_of_memory.
enum class distribution_fault_kind { none, bad_settings, bad_image, out_of_memory };

struct distribution_fault {
  distribution_fault_kind kind = distribution_fault_kind::none;
  std::string message;  // one sentence, without a program name
  explicit operator bool() const { return kind != distribution_fault_kind::none; }
};


// Everything about a slice's bins that its values do not change: made once
// per size and settings, then used for any number of slices of that
// geometry. Holds about 20 bytes for every folded pixel within reach, some
// 5 bytes per slice pixel (4 MB for 1024 x 1024), and 100 bytes per bin.
struct distribution_plan {
  int rows = 0;
  int cols = 0;
  distribution_settings settings;
  int bins = 0;              // outputs are sized by this
  double last_radius = 0.0;  // (bins - 1) * bin_width
  double full_radius = 0.0;  // min(HOR, VER): ranges end within it
  bin_layout layout;
  std::vector<int> reach;    // per folded row: folded columns within the bins
  std::vector<std::int32_t> pixel_bin;  // per folded pixel within reach, row by row
  std::vector<double> pixel_weight;     // |sin theta|
  std::vector<double> pixel_cos2;       // cos^2 theta
  std::vector<bin_geometry_sums> geometry;  // per bin
};

// How many bins slices of rows x cols have under settings, without making
// a plan (cheap and allocation-free): what plan.bins will be. 0, with the
// fault plan_distributions would return, if it would refuse.
int distribution_bins(int rows, int cols, const distribution_settings& settings,
                      distribution_fault* fault);

// Makes the plan for slices of rows x cols under settings, or says why not
// (and leaves plan empty). Allocates the plan's arrays; a failed allocation
// is the fault out_of_memory.
distribution_fault plan_distributions(int rows, int cols, const distribution_settings& settings,
                                      distribution_plan* plan);


// Per bin, arrays of plan.bins entries owned by the caller; any pointer may
// be null when that array is not wanted.
struct distribution_bins_out {
  double* r = nullptr;                // k * bin_width
  double* intensity = nullptr;
  double* intensity_error = nullptr;
  double* beta2 = nullptr;
  double* beta2_error = nullptr;
  double* beta4 = nullptr;
  double* beta4_error = nullptr;
  std::int64_t* pixels = nullptr;     // slice pixels in the bin
  int* terms = nullptr;               // Legendre terms fitted, 0 .. 3
};

// Sizes table's columns to the plan's bins and its ranges to range_count,
// and points a distribution_bins_out at them: the one way every caller
// lays out measure_distributions' output.
distribution_bins_out bins_out_for(const distribution_plan& plan, std::size_t range_count,
                                   distributions* table);

// Measures one slice of the plan's geometry: fills out (plan.bins entries
// each) and, for range_count ranges, range_out[0 .. range_count). Reads each
// value within the bins once, O(folded pixels), with no other pass over the
// slice. Refuses, writing nothing, a slice whose size is not the plan's, a
// stride below cols, a range it cannot take (lo < 0, hi < lo, beyond the
// last bin, or holding no bin), or a value within the bins that is not
// finite or whose sigma is negative or not finite (the message names the
// first such pixel). Allocates its own scratch, O(bins + cols): a failed
// allocation is the fault out_of_memory. Pure otherwise: the same bits on
// every machine and from any thread.
distribution_fault measure_distributions(const distribution_plan& plan, const slice_in& slice,
                                         const radius_range* ranges, int range_count,
                                         const distribution_bins_out& out,
                                         range_summary* range_out);

}  // namespace korvind

#endif
