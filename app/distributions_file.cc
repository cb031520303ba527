/*
 * Measures one slice and writes the result as a CSV table. The measurement comes first and reaches
 * d through out; the file is opened only once that has succeeded, so a refused slice leaves an
 * existing file as it was. Each bin is then put together in one reused string, every field
 * followed by a comma until the last comma becomes the line end.
 */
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
  // The longest finite text takes 17 characters, as in -1.234567891e-308, so the conversion cannot
  // run out of room and r.ec is not looked at.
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
  distributions d;
  const distribution_bins_out out = bins_out_for(plan, 0, &d);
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
  for (std::size_t k = 0; k < d.r.size(); ++k) {
    line.clear();
    for (const double v : {d.r[k], d.intensity[k], d.intensity_error[k], d.beta2[k],
                           d.beta2_error[k], d.beta4[k], d.beta4_error[k]})
      append_g10(&line, v);
    append_integer(&line, d.pixels[k]);
    append_integer(&line, d.terms[k]);
    line.back() = '\n';
    std::fwrite(line.data(), 1, line.size(), file);
  }
  // The error flag has to be read while the stream is still open. fclose stands first in the test
  // so that it runs even after a failed write, and its own result catches bytes that fail only
  // when flushed.
  const bool ok = std::ferror(file) == 0;
  if (std::fclose(file) != 0 || !ok) {
    *why = "cannot write '" + name + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace korvind
