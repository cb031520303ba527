/*
 * Builds the faults and notes the engine reports, each with a kind, a message and the values
 * behind it. The more specific fault builders start from make_fault and, where there is a setting,
 * value or row to name, store it in its own field too, so a front end need not parse the text.
 */
#include "engine/faults.h"

#include <cstdio>

#include "engine/image_plan.h"

namespace korvind {

fault make_fault(fault_kind kind, fault_place place, std::string message) {
  fault f;
  f.kind = kind;
  f.place = place;
  f.message = std::move(message);
  return f;
}

fault out_of_memory() { return make_fault(fault_kind::out_of_memory, fault_place::run, "out of memory"); }

fault bad_setting(setting_name setting, double value, std::string message) {
  fault f = make_fault(fault_kind::bad_settings, fault_place::image, std::move(message));
  f.setting = setting;
  f.value = value;
  return f;
}

fault no_axis_fault(const axis_finding& finding) {
  fault f = make_fault(fault_kind::no_axis, fault_place::image, "cannot find the axis: " + finding.why);
  f.setting = setting_name::axis;
  return f;
}

fault row_fault(int row, int rows, const std::string& why) {
  fault f = make_fault(fault_kind::input, fault_place::row,
                       "row " + std::to_string(row) + " of " + std::to_string(rows) + ": " + why);
  f.row = row;
  return f;
}

bool axis_note(const axis_finding& finding, note* n) {
  if (!finding.doubtful) return false;
  // Only the lead-in is formatted into this fixed buffer. finding.why can be of any length and is
  // appended as a string below, so it is not cut off.
  char text[200];
  std::snprintf(text, sizeof text, "axis %s found from the image is doubtful (confidence %.2f): ",
                axis_text(finding.axis).c_str(), finding.confidence);
  n->kind = note_kind::doubtful_axis;
  n->axis = finding.axis;
  n->centre = finding.centre;
  n->confidence = finding.confidence;
  n->message = text + finding.why;
  return true;
}

note clipped_note(std::uint64_t clipped, std::uint32_t largest) {
  note n;
  n.kind = note_kind::clipped_samples;
  n.clipped = clipped;
  n.largest = largest;
  n.message = clipped_samples_text(clipped, largest);
  return n;
}

// With images at 0 or less the text leaves out the image counts. Five samples, largest 300, in 2
// of 7 images give "5 samples in 2 of 7 images were above maxval and were saved as maxval (largest
// value 300)"; a single sample turns "samples" and both verbs singular, while "images" follows the
// total.
std::string clipped_samples_text(std::uint64_t clipped, std::uint32_t largest, int clipped_images,
                                 int images) {
  const bool one = clipped == 1;
  const char* were = one ? "was" : "were";
  char text[240];
  if (images <= 0)
    std::snprintf(text, sizeof text,
                  "%llu %s above maxval and %s saved as maxval (largest value %u)",
                  static_cast<unsigned long long>(clipped), one ? "sample was" : "samples were",
                  were, largest);
  else
    std::snprintf(text, sizeof text,
                  "%llu %s in %d of %d %s %s above maxval and %s saved as maxval (largest value %u)",
                  static_cast<unsigned long long>(clipped), one ? "sample" : "samples",
                  clipped_images, images, images == 1 ? "image" : "images", were, were, largest);
  return text;
}

}  // namespace korvind
