#ifndef KORVIND_ENGINE_FAULTS_H
#define KORVIND_ENGINE_FAULTS_H

#include <string>

#include "korvind/korvind.h"

// The library's words for its faults and notes: each states the fact once,
// with the data a front end needs to add a remedy in its own terms.

namespace korvind {

fault make_fault(fault_kind kind, fault_place place, std::string message);

// "out of memory", a fault of the run.
fault out_of_memory();

// A setting no image can take: kind bad_settings with the setting and value.
fault bad_setting(setting_name setting, double value, std::string message);

// "cannot find the axis: <why>".
fault no_axis_fault(const axis_finding& finding);

// "row R of N: <why>": the row source failed at row R (1 ..).
fault row_fault(int row, int rows, const std::string& why);

// The note of an axis found that is doubtful; false when there is nothing
// to say.
bool axis_note(const axis_finding& finding, note* n);

// The note of one image's samples saved as maxval.
note clipped_note(std::uint64_t clipped, std::uint32_t largest);

}  // namespace korvind

#endif
