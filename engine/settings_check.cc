/*
 * Judges settings, image shape and an uncertainty request, and answers with a fault that is empty
 * when nothing is wrong. Each check returns at the first problem it meets, so the order of its
 * tests decides which one the caller hears of. check_settings also separates what is refused from
 * what is merely pointless: zeros and signs that spoil the output become notes through
 * scaling_notes, and only once every test has passed. The checks share no state and may be called
 * in any order.
 */
#include "engine/settings_check.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "engine/faults.h"
#include "inversion/output_values.h"

namespace korvind {

namespace {

std::string number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// A weighting or scale that single precision cannot hold: 0, infinite or
// not a number.
bool unusable(float v) { return !std::isfinite(v) || v == 0.0f; }

note scaling_note(scaling_problem problem, const char* text) {
  note n;
  n.kind = note_kind::useless_scaling;
  n.scaling = problem;
  n.message = text;
  return n;
}

// What pixsize and factor leave of the output when they are 0 or negative.
void scaling_notes(const settings& s, bool samples, std::vector<note>* notes) {
  // Only the sign of the quotient counts: -0.1 and -1 agree and bring no note, -0.1 and 1 differ.
  // A 0 counts as not negative here, which does not matter because both zeros are tested first.
  const bool signs_differ = (s.pixsize < 0.0f) != (s.factor < 0.0f);
  if (samples) {
    if (s.pixsize == 0.0f)
      notes->push_back(scaling_note(scaling_problem::pixsize_zero,
                                    "every inverted sample will be 0: a pixel size of 0 makes "
                                    "the weighting 0, and a quotient that is not finite is 0"));
    else if (s.factor == 0.0f)
      notes->push_back(scaling_note(scaling_problem::factor_zero,
                                    "every inverted sample will be 0: a factor of 0 makes the "
                                    "weighting infinite"));
    else if (signs_differ)
      notes->push_back(scaling_note(
          s.pixsize < 0.0f ? scaling_problem::pixsize_negative : scaling_problem::factor_negative,
          "every inverted sample will be 0: a negative weighting makes every result negative, "
          "and negative results are clipped at 0"));
    return;
  }
  if (s.pixsize == 0.0f)
    notes->push_back(scaling_note(scaling_problem::pixsize_zero,
                                  "every inverted value will be infinite or not a number: a "
                                  "pixel size of 0 divides by 0"));
  else if (s.factor == 0.0f)
    notes->push_back(scaling_note(scaling_problem::factor_zero,
                                  "every inverted value will be 0: a factor of 0 multiplies it "
                                  "by 0"));
  else if (s.pixsize < 0.0f)
    notes->push_back(scaling_note(scaling_problem::pixsize_negative,
                                  "every inverted value will have its sign turned: a pixel size "
                                  "is not negative"));
}

}  // namespace

// No default label, so a compiler can warn here when sample_type gains an enumerator; until it is
// listed, check_image refuses it.
bool known_sample_type(sample_type type) {
  switch (type) {
    case sample_type::u8:
    case sample_type::u16:
    case sample_type::u32:
    case sample_type::f32:
    case sample_type::f64:
      return true;
  }
  return false;
}

// notes may be null when only the verdict is wanted; otherwise entries are appended and what the
// vector held stays. On a fault it is left untouched.
fault check_settings(const settings& s, bool samples, std::vector<note>* notes) {
  if (s.threads < 0)
    return bad_setting(setting_name::threads, s.threads,
                       "threads is " + std::to_string(s.threads) +
                           "; it must be 0 (every core) or more");
  // Finiteness has to be settled before the combined test below: NaN compares unequal to 0, so it
  // would pass that test's guard and be blamed on the weighting.
  if (!std::isfinite(s.pixsize))
    return bad_setting(setting_name::pixsize, static_cast<double>(s.pixsize),
                       "the pixel size " + number(static_cast<double>(s.pixsize)) +
                           " is not a finite number");
  if (!std::isfinite(s.factor))
    return bad_setting(setting_name::factor, static_cast<double>(s.factor),
                       "the factor " + number(static_cast<double>(s.factor)) +
                           " is not a finite number");
  if (s.background == background_choice::value && !std::isfinite(s.background_value))
    return bad_setting(setting_name::background, s.background_value,
                       "the background " + number(s.background_value) + " is not a finite number");
  if (s.noise == noise_model::poisson && !(std::isfinite(s.gain) && s.gain > 0.0))
    return bad_setting(setting_name::noise, s.gain,
                       "the gain " + number(s.gain) + " is not a finite number above 0");
  if (s.noise == noise_model::constant && !(std::isfinite(s.noise_sigma) && s.noise_sigma >= 0.0))
    return bad_setting(setting_name::noise, s.noise_sigma,
                       "the noise " + number(s.noise_sigma) + " is not a finite number of 0 or more");
  // Zeros skip this test: they pass with a note, while the weighting they make, 0 or infinite,
  // would be refused here.
  if (s.pixsize != 0.0f && s.factor != 0.0f) {
    const float weight = side_weight(true, s.pixsize, s.factor);
    const float scale = static_cast<float>(side_value_scale(true, s.pixsize, s.factor));
    if (unusable(weight) || unusable(scale)) {
      // Blamed on whichever of the two lies farther from 1.
      const double p = std::fabs(std::log(std::fabs(static_cast<double>(s.pixsize))));
      // The distance is taken in logarithms so that 1e30 and 1e-30 count alike. A pixel size of
      // 1e-30 with a factor of 1e20 gives about 69.1 against 46.1, so the pixel size is blamed; a
      // tie goes to the factor.
      const double f = std::fabs(std::log(std::fabs(static_cast<double>(s.factor))));
      const bool pixsize = p > f;
      return bad_setting(pixsize ? setting_name::pixsize : setting_name::factor,
                         static_cast<double>(pixsize ? s.pixsize : s.factor),
                         "the pixel size " + number(static_cast<double>(s.pixsize)) +
                             " and the factor " + number(static_cast<double>(s.factor)) +
                             " give a weighting beyond single precision");
    }
  }
  if (notes != nullptr) scaling_notes(s, samples, notes);
  return fault{};
}

// A size of 0 passes, as only negative sizes are refused. in_type is tested before out_type, so it
// is the one named when both are unknown.
fault check_image(int cols, int rows, sample_type in_type, sample_type out_type) {
  if (cols < 0 || rows < 0)
    return make_fault(fault_kind::bad_image, fault_place::image,
                      "the image size " + std::to_string(cols) + " x " + std::to_string(rows) +
                          " is negative");
  for (const sample_type type : {in_type, out_type}) {
    if (!known_sample_type(type)) {
      fault f = make_fault(fault_kind::bad_image, fault_place::image,
                           "unknown sample type " + std::to_string(static_cast<int>(type)));
      f.setting = setting_name::sample_type;
      f.value = static_cast<int>(type);
      return f;
    }
  }
  return fault{};
}

fault check_uncertainty(const settings& s, bool values, bool sigma) {
  if (!sigma) return fault{};
  // by_output counts as linear for values only. Since samples are refused earlier in the chain
  // below, the last message is reached just with values and a peel set to something other than
  // linear or by_output.
  const bool linear = s.peel == peel_choice::linear || (s.peel == peel_choice::by_output && values);
  const char* why = nullptr;
  if (s.noise == noise_model::none)
    why = "the uncertainty needs a noise model: Poisson counts with a gain, or a constant sigma";
  else if (!values)
    why = "the uncertainty is given for values, not for samples";
  else if (!linear)
    why = "the uncertainty is exact for the linear peel only: the zero peel's estimate is not "
          "linear in the pixels";
  if (why == nullptr) return fault{};
  // One setting name covers all three reasons, the peel included, so only the message tells them
  // apart.
  return bad_setting(setting_name::noise, 0.0, why);
}

}  // namespace korvind
