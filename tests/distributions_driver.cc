// Runs plan_distributions and measure_distributions on a slice read from raw
// native float32 files, for the comparison with PyAbel
// (tests/pyabel_agreement.py), and prints one line per bin and per range:
//   bin k r intensity intensity_error beta2 beta2_error beta4 beta4_error pixels terms
//   range lo hi first_bin last_bin intensity intensity_error beta2 beta2_error beta4
//         beta4_error pixels
// Usage: distributions_driver VALUES ROWS COLS AXIS ROW [-sigma FILE]
//        [-width W] [-max-radius R] [-range LO HI]... [-repeat N]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/distributions.h"

namespace {

// True only when the file yields at least count floats in the machine's own byte order; a missing
// or short file gives false, and anything past count is ignored.
bool read_floats(const char* path, std::size_t count, std::vector<float>* out) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  // Sized before the read because fread writes straight through data().
  out->resize(count);
  const std::size_t got = std::fread(out->data(), sizeof(float), count, f);
  std::fclose(f);
  return got == count;
}

// Returns the exit status 2, so that main can return the call itself; failures to read, plan or
// measure exit with 1.
int usage() {
  std::fprintf(stderr,
               "usage: distributions_driver VALUES ROWS COLS AXIS ROW [-sigma FILE] [-width W] "
               "[-max-radius R] [-range LO HI]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return usage();
  const int rows = std::atoi(argv[2]);
  const int cols = std::atoi(argv[3]);
  korvind::distribution_settings settings;
  settings.axis = std::strtod(argv[4], nullptr);
  settings.row = std::strtod(argv[5], nullptr);
  const char* sigma_path = nullptr;
  std::vector<korvind::radius_range> ranges;
  // An option counts only if its values follow it. A trailing -width fails the a + 1 < argc test
  // and drops to the usage branch, as an unknown word does. Each ++a steps over a value, so the
  // loop resumes at the next option.
  for (int a = 6; a < argc; ++a) {
    const std::string option = argv[a];
    if (option == "-sigma" && a + 1 < argc) {
      sigma_path = argv[++a];
    } else if (option == "-width" && a + 1 < argc) {
      settings.bin_width = std::strtod(argv[++a], nullptr);
    } else if (option == "-max-radius" && a + 1 < argc) {
      settings.max_radius = std::strtod(argv[++a], nullptr);
    } else if (option == "-range" && a + 2 < argc) {
      // Needs two values: with argc 9 and -range at 6, 6 + 2 < 9 holds and arguments 7 and 8
      // become lo and hi. Repeats add up in order.
      korvind::radius_range r;
      r.lo = std::strtod(argv[++a], nullptr);
      r.hi = std::strtod(argv[++a], nullptr);
      ranges.push_back(r);
    } else {
      return usage();
    }
  }
  const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  std::vector<float> values;
  std::vector<float> sigma;
  if (!read_floats(argv[1], count, &values) ||
      (sigma_path != nullptr && !read_floats(sigma_path, count, &sigma))) {
    std::fprintf(stderr, "distributions_driver: cannot read %zu floats\n", count);
    return 1;
  }

  korvind::distribution_plan plan;
  if (auto f = korvind::plan_distributions(rows, cols, settings, &plan)) {
    std::fprintf(stderr, "distributions_driver: %s\n", f.message.c_str());
    return 1;
  }
  korvind::distributions d;
  // out points into d's vectors, so d must outlive the measurement and keep its sizes until then.
  const korvind::distribution_bins_out out = korvind::bins_out_for(plan, ranges.size(), &d);
  korvind::slice_in slice;
  slice.values = values.data();
  // Without sigma the standard errors come from the fit's residuals instead.
  slice.sigma = sigma_path != nullptr ? sigma.data() : nullptr;
  slice.rows = rows;
  slice.cols = cols;
  if (auto f = korvind::measure_distributions(plan, slice, ranges.data(),
                                              static_cast<int>(ranges.size()), out,
                                              d.ranges.data())) {
    std::fprintf(stderr, "distributions_driver: %s\n", f.message.c_str());
    return 1;
  }
  for (std::size_t k = 0; k < d.r.size(); ++k) {
    // 17 significant digits bring a double back exactly when parsed. Values that were not fitted
    // print as nan: a bin with 2 terms has a beta2 but no beta4.
    std::printf("bin %zu %.17g %.17g %.17g %.17g %.17g %.17g %.17g %lld %d\n", k, d.r[k],
                d.intensity[k], d.intensity_error[k], d.beta2[k], d.beta2_error[k], d.beta4[k],
                d.beta4_error[k], static_cast<long long>(d.pixels[k]), d.terms[k]);
  }
  // In the order the -range options were given.
  for (const korvind::range_summary& s : d.ranges) {
    std::printf("range %.17g %.17g %d %d %.17g %.17g %.17g %.17g %.17g %.17g %lld\n", s.lo,
                s.hi, s.first_bin, s.last_bin, s.intensity, s.intensity_error, s.beta2,
                s.beta2_error, s.beta4, s.beta4_error, static_cast<long long>(s.pixels));
  }
  return 0;
}
