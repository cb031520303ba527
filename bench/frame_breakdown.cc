// Where a frame's processor time goes, step by step, on one thread: reading
// and decoding its rows, laying them out as floats, the peel (the kernel),
// turning ring values into the output, encoding and writing it; the tables
// once for the run. Each step is timed on its own over the same frames, in
// this thread's processor time, and the median per frame is printed beside
// the kernel's share of the one-thread ceiling, so that the whole program's
// time (bench/targets.py, or time(1)) can be read against the sum.
//
//   frame_breakdown [-cols 1024] [-rows 1024] [-frames 20] [-format npy|pgm|tiff]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ceiling.h"
#include "engine/row_convert.h"
#include "imagelib/float_write.h"
#include "imagelib/image_read.h"
#include "imagelib/pgm.h"
#include "inversion/invert_rows_batched.h"
#include "inversion/solver.h"

namespace korvind {
namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A 16-bit PGM frame of two rings about the middle, with a little noise.
std::string make_frame(int cols, int rows, unsigned seed) {
  std::string pgm = "P5\n" + std::to_string(cols) + " " + std::to_string(rows) + "\n65535\n";
  std::srand(seed);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const double x = (c + 0.5 - cols / 2.0) / cols, y = (r + 0.5 - rows / 2.0) / rows;
      const double radius = std::sqrt(x * x + y * y);
      const double v = 30000.0 * std::exp(-(radius - 0.2) * (radius - 0.2) / 0.002) +
                       20000.0 * std::exp(-(radius - 0.35) * (radius - 0.35) / 0.0005) +
                       std::rand() % 200;
      const unsigned s = static_cast<unsigned>(std::min(65535.0, v));
      pgm += static_cast<char>(s >> 8);
      pgm += static_cast<char>(s & 0xff);
    }
  return pgm;
}

int run(int argc, char** argv) {
  int cols = 1024, rows = 1024, frames = 20;
  std::string format = "npy";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string o = argv[i];
    if (o == "-cols") cols = std::atoi(argv[i + 1]);
    else if (o == "-rows") rows = std::atoi(argv[i + 1]);
    else if (o == "-frames") frames = std::atoi(argv[i + 1]);
    else if (o == "-format") format = argv[i + 1];
  }
  std::string stream;
  for (int f = 0; f < frames; ++f) stream += make_frame(cols, rows, static_cast<unsigned>(f % 4));

  const int left = cols / 2, right = cols - left;
  const row_layout layout{cols, left, right};
  std::vector<float> window(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
  std::vector<std::uint32_t> samples(window.size());

  double t0 = thread_seconds();
  std::vector<double> left_table(solver_table_size(solver_kind::fast, left));
  std::vector<double> right_table(solver_table_size(solver_kind::fast, right));
  build_solver_table(solver_kind::fast, left_table.data(), left);
  build_solver_table(solver_kind::fast, right_table.data(), right);
  const double tables = thread_seconds() - t0;
  std::vector<double> scratch(std::max(solver_scratch_size(solver_kind::fast, left),
                                       solver_scratch_size(solver_kind::fast, right)));

  std::FILE* in = fmemopen(&stream[0], stream.size(), "rb");
  std::FILE* out = std::fopen("/dev/null", "wb");
  image_reader reader;
  reader.in = in;
  float_writer floats;
  floats.out = out;
  pgm_writer pgm;
  pgm.out = out;
  const bool values_out = format != "pgm";
  if (values_out && !output_format_named(format.c_str(), &floats.format)) return 2;

  // A window of rows at a time, as the engine takes them (1 MiB of floats),
  // so that each step finds what the one before left in the caches.
  const int window_rows = std::max(1, std::min(rows, 262144 / cols));
  std::vector<double> read_s, lay_s, kernel_s, output_s, write_s;
  std::vector<float*> left_rows(static_cast<std::size_t>(window_rows)), right_rows(left_rows.size());
  const peel_options peel(values_out ? peel_kind::linear : peel_kind::clipped, true);
  row_output output;
  output.type = values_out ? sample_type::f32 : sample_type::u32;
  output.maxval = 65535;
  output.layout = layout;
  output.left_weight = output.right_weight = 0.03926991f;
  output.left_scale = output.right_scale = 5.0;
  pgm_header h;
  h.cols = cols;
  h.rows = rows;
  h.maxval = 65535;
  const std::size_t width = static_cast<std::size_t>(cols);
  for (int f = 0; f < frames; ++f) {
    image_header header;
    std::string why;
    double step[5] = {};
    double t0 = thread_seconds();
    if (!read_image_header(&reader, &header, &why)) return std::fprintf(stderr, "%s\n", why.c_str()), 1;
    reader.batch_rows = window_rows;
    if (values_out)
      begin_float_image(&floats, h, &why);
    else
      write_pgm_header(&pgm, h, &why);
    step[4] += thread_seconds() - t0;
    for (int top = 0; top < rows; top += window_rows) {
      const int count = std::min(window_rows, rows - top);
      t0 = thread_seconds();
      if (read_image_rows(&reader, samples.data(), cols * 4, count, &why) != count)
        return std::fprintf(stderr, "%s\n", why.c_str()), 1;
      double t1 = thread_seconds();
      rows_in block{samples.data(), sample_type::u32, static_cast<std::ptrdiff_t>(cols) * 4};
      lay_out_rows(block, count, layout, 0.0, window.data());
      double t2 = thread_seconds();
      for (int r = 0; r < count; ++r) {
        left_rows[static_cast<std::size_t>(r)] = window.data() + static_cast<std::size_t>(r) * width;
        right_rows[static_cast<std::size_t>(r)] = left_rows[static_cast<std::size_t>(r)] + left;
      }
      solve_halves(solver_kind::fast, peel, left_rows.data(), count, left, left_table.data(), scratch.data());
      solve_halves(solver_kind::fast, peel, right_rows.data(), count, right, right_table.data(), scratch.data());
      double t3 = thread_seconds();
      clip_count clips;
      // A row at a time into the writer's row, as the command line's sinks
      // take them.
      for (int r = 0; r < count; ++r) {
        rows_out to;
        to.stride = static_cast<std::ptrdiff_t>(cols) * 4;
        const float* work = window.data() + static_cast<std::size_t>(r) * width;
        if (values_out) {
          floats.values.resize(width);
          to.data = floats.values.data();
          collect_rows(work, 1, output, to, &clips);
          put_float_row(&floats, cols);
        } else {
          to.data = samples.data();
          collect_rows(work, 1, output, to, &clips);
          put_pgm_row(&pgm, samples.data(), cols, 65535);
        }
      }
      double t4 = thread_seconds();
      if (values_out)
        write_float_pending(&floats, &why);
      else
        write_pgm_pending(&pgm, &why);
      double t5 = thread_seconds();
      step[0] += t1 - t0;
      step[1] += t2 - t1;
      step[2] += t3 - t2;
      step[3] += t4 - t3;
      step[4] += t5 - t4;
    }
    read_s.push_back(step[0]);
    lay_s.push_back(step[1]);
    kernel_s.push_back(step[2]);
    output_s.push_back(step[3]);
    write_s.push_back(step[4]);
    another_image(&reader);
  }
  std::string why;
  if (values_out) end_float_stream(&floats, &why);
  std::fclose(out);
  std::fclose(in);

  const double terms = static_cast<double>(rows) *
                       (static_cast<double>(left) * (left - 1) + static_cast<double>(right) * (right - 1)) / 2.0;
  // Per processor second, like the steps: what a core does however busy the
  // machine is.
  const double ceiling = ceiling_rate_per_cpu_second(batched_isa_name(), 0.5);
  const double kernel = median(kernel_s);
  const double steps[] = {median(read_s), median(lay_s), kernel, median(output_s), median(write_s)};
  double sum = 0.0;
  for (double s : steps) sum += s;
  std::printf("%d x %d frames, %s output, one thread, processor time per frame (median of %d):\n",
              cols, rows, format.c_str(), frames);
  const char* names[] = {"read and decode", "lay out as floats", "peel (kernel)",
                         "values, encoded", "write"};
  for (int i = 0; i < 5; ++i)
    std::printf("  %-24s %8.3f ms  %5.1f %%\n", names[i], 1e3 * steps[i], 100.0 * steps[i] / sum);
  std::printf("  %-24s %8.3f ms\n", "sum", 1e3 * sum);
  std::printf("  %-24s %8.3f ms once for the run\n", "tables", 1e3 * tables);
  std::printf("  kernel: %.3g terms/s, %.1f %% of the one-thread ceiling (%.3g terms/s)\n",
              terms / kernel, 100.0 * terms / kernel / ceiling, ceiling);
  std::printf("  the frame: %.1f %% of the ceiling at best, on one thread, without waits\n",
              100.0 * terms / sum / ceiling);
  return 0;
}

}  // namespace
}  // namespace korvind

int main(int argc, char** argv) { return korvind::run(argc, argv); }
