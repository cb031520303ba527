#include <vector>

#include "analysis/distributions.h"
#include "axis/find_axis.h"
#include "engine/faults.h"
#include "korvind/korvind.h"

namespace korvind {

namespace {

fault fault_of(const distribution_fault& f) {
  switch (f.kind) {
    case distribution_fault_kind::bad_settings:
      return make_fault(fault_kind::bad_settings, fault_place::image, f.message);
    case distribution_fault_kind::bad_image:
      return make_fault(fault_kind::bad_image, fault_place::image, f.message);
    case distribution_fault_kind::out_of_memory:
      return make_fault(fault_kind::out_of_memory, fault_place::image, f.message);
    case distribution_fault_kind::none:
      break;
  }
  return fault{};
}

}  // namespace

fault measure_distributions(const slice_in& slice, const distribution_settings& s,
                            const std::vector<radius_range>& ranges, distributions* out) {
  distribution_settings settled = s;
  if (s.row_auto) {
    const std::ptrdiff_t stride = slice.stride != 0 ? slice.stride : slice.cols;
    const axis_finding row = find_mirror_row(
        image_in{slice.values, sample_type::f32, slice.cols, slice.rows, stride * 4});
    if (!row.found) {
      fault f = make_fault(fault_kind::no_axis, fault_place::image,
                           "cannot find the centre row: " + row.why);
      return f;
    }
    settled.row = row.axis;
  }
  distribution_plan plan;
  distribution_fault planned = plan_distributions(slice.rows, slice.cols, settled, &plan);
  if (planned) return fault_of(planned);
  const std::size_t bins = static_cast<std::size_t>(plan.bins);
  distributions d;
  d.axis = settled.axis;
  d.row = settled.row;
  for (std::vector<double>* v : {&d.r, &d.intensity, &d.intensity_error, &d.beta2, &d.beta2_error,
                                 &d.beta4, &d.beta4_error})
    v->resize(bins);
  d.pixels.resize(bins);
  d.terms.resize(bins);
  d.ranges.resize(ranges.size());
  distribution_bins_out bins_out;
  bins_out.r = d.r.data();
  bins_out.intensity = d.intensity.data();
  bins_out.intensity_error = d.intensity_error.data();
  bins_out.beta2 = d.beta2.data();
  bins_out.beta2_error = d.beta2_error.data();
  bins_out.beta4 = d.beta4.data();
  bins_out.beta4_error = d.beta4_error.data();
  bins_out.pixels = d.pixels.data();
  bins_out.terms = d.terms.data();
  const distribution_fault measured =
      measure_distributions(plan, slice, ranges.data(), static_cast<int>(ranges.size()), bins_out,
                            d.ranges.data());
  if (measured) return fault_of(measured);
  *out = std::move(d);
  return fault{};
}

}  // namespace korvind
