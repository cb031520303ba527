#include "app/distributions_file.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace korvind {
namespace {

// v as printf's "%.10g," writes it.
void append_g10(std::string* line, double v) {
  char text[32];
  const std::to_chars_result r =
      std::to_chars(text, text + sizeof text, v, std::chars_format::general, 10);
  line->append(text, r.ptr);
  line->push_back(',');
}

void append_integer(std::string* line, long long v) {
  char text[24];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
  line->append(text, r.ptr);
  line->push_back(',');
}

}  // namespace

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
  // to_chars writes what printf's %.10g writes, at a fraction of its cost:
  // a stream of images writes a table per image while the workers wait.
  std::string line;
  for (std::size_t k = 0; k < bins; ++k) {
    line.clear();
    for (const double v : {r[k], intensity[k], intensity_error[k], beta2[k], beta2_error[k],
                           beta4[k], beta4_error[k]})
      append_g10(&line, v);
    append_integer(&line, pixels[k]);
    append_integer(&line, terms[k]);
    line.back() = '\n';
    std::fwrite(line.data(), 1, line.size(), file);
  }
  const bool ok = std::ferror(file) == 0;
  if (std::fclose(file) != 0 || !ok) {
    *why = "cannot write '" + name + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace korvind
