#include "app/distributions_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace korvind {

bool write_distributions_csv(const std::string& name, const distribution_plan& plan,
                             const float* values, const float* sigma, std::string* why) {
  const std::size_t bins = static_cast<std::size_t>(plan.bins);
  std::vector<double> r(bins), intensity(bins), intensity_error(bins), beta2(bins),
      beta2_error(bins), beta4(bins), beta4_error(bins);
  std::vector<std::int64_t> pixels(bins);
  std::vector<int> terms(bins);
  distribution_bins_out out;
  out.r = r.data();
  out.intensity = intensity.data();
  out.intensity_error = intensity_error.data();
  out.beta2 = beta2.data();
  out.beta2_error = beta2_error.data();
  out.beta4 = beta4.data();
  out.beta4_error = beta4_error.data();
  out.pixels = pixels.data();
  out.terms = terms.data();
  slice_in slice;
  slice.values = values;
  slice.sigma = sigma;
  slice.rows = plan.rows;
  slice.cols = plan.cols;
  const distribution_fault f = measure_distributions(plan, slice, nullptr, 0, out, nullptr);
  if (f) {
    *why = "cannot measure the distributions: " + f.message;
    return false;
  }
  std::FILE* file = std::fopen(name.c_str(), "w");
  if (file == nullptr) {
    *why = "cannot open '" + name + "' for -distributions: " + std::strerror(errno);
    return false;
  }
  std::fputs("r,intensity,intensity_error,beta2,beta2_error,beta4,beta4_error,pixels,terms\n",
             file);
  for (std::size_t k = 0; k < bins; ++k)
    std::fprintf(file, "%.10g,%.10g,%.10g,%.10g,%.10g,%.10g,%.10g,%lld,%d\n", r[k], intensity[k],
                 intensity_error[k], beta2[k], beta2_error[k], beta4[k], beta4_error[k],
                 static_cast<long long>(pixels[k]), terms[k]);
  const bool ok = std::ferror(file) == 0;
  if (std::fclose(file) != 0 || !ok) {
    *why = "cannot write '" + name + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace korvind
