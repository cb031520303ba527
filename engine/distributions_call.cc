/*
 * Measures the distributions of a slice over the given ranges and turns the analysis code's faults
 * into the library's own. The centre row is settled first, from the image itself when row_auto is
 * set, because the plan is made from the settled settings; the plan then shapes the output that
 * the measurement fills.
 */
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
    // A stride of 0 stands for rows packed without gaps. The slice counts its stride in floats and
    // image_in takes bytes, hence the 4 below: 100 packed columns give 400.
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
  distributions d;
  d.axis = settled.axis;
  d.row = settled.row;
  const distribution_bins_out bins_out = bins_out_for(plan, ranges.size(), &d);
  const distribution_fault measured =
      measure_distributions(plan, slice, ranges.data(), static_cast<int>(ranges.size()), bins_out,
                            d.ranges.data());
  // *out is written only after this last check, so a fault at any step leaves the caller's object
  // as it was.
  if (measured) return fault_of(measured);
  *out = std::move(d);
  return fault{};
}

}  // namespace korvind
