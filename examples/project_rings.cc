// project_rings: writes a test image for korvind whose answer is known.
//
// The object is two Gaussian rings of different widths about a vertical axis.
// Each half-row of the image is its projection in korvind's own ring model,
// computed exactly from chord lengths: ring m (radii m .. m+1 in pixels from
// the axis) holds the profile's value at its middle radius m + 0.5, and the
// line of sight at distance k + 0.5 collects, from every ring it crosses, that
// value times the length of its path through the ring on one side of the
// centre (y > 0 only). Inverting such a row exactly gives the ring values
// back, so what korvind writes can be compared with the true profile itself.
//
// Usage:
//   project_rings [-cols N] [-rows N] [-axis N] [-depth 8|16] [-noise S]
//                 [-seed N] [-pixsize P] [-factor F] [-table FILE] > image.pgm
//
// The image goes to standard output as raw PGM. With -table, the true radial
// profile of the middle row (row rows/2) is written to FILE: radius in pixels
// and in mm, the ring value, and the sample korvind should write for it with
// the same -pixsize and -factor (the value divided by the side weighting).
// Other rows carry the same profile times a vertical envelope, so the picture
// looks like a glowing shell. -noise adds Gaussian noise of standard deviation
// S input samples, drawn from a generator seeded with -seed, before rounding.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "imagelib/keymatch.h"
#include "imagelib/pgm.h"
#include "imagelib/report.h"
#include "imagelib/streams.h"

namespace korvind {
namespace {

constexpr const char* usage =
    "usage: project_rings [-cols N] [-rows N] [-axis N] [-depth 8|16] [-noise S] "
    "[-seed N] [-pixsize P] [-factor F] [-table FILE]";

reporter* messages() {
  static reporter rep{stderr, stdout, false, false};
  return &rep;
}

struct options {
  int cols = 256;
  int rows = 128;
  int axis = 0;  // 0: cols / 2, as in korvind
  int depth = 16;
  double noise = 0.0;
  unsigned long seed = 1;
  float pixsize = 0.1f;
  float factor = 1.0f;
  const char* table = nullptr;
};

template <typename T>
void read_value(int argc, char** argv, int* i, const char* format, T* field) {
  ++*i;
  if (*i >= argc || std::sscanf(argv[*i], format, field) != 1) pm_error(messages(), "%s", usage);
}

options parse_options(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (pm_keymatch(arg, "-cols", 1)) {
      read_value(argc, argv, &i, "%d", &o.cols);
    } else if (pm_keymatch(arg, "-rows", 1)) {
      read_value(argc, argv, &i, "%d", &o.rows);
    } else if (pm_keymatch(arg, "-axis", 1)) {
      read_value(argc, argv, &i, "%d", &o.axis);
    } else if (pm_keymatch(arg, "-depth", 1)) {
      read_value(argc, argv, &i, "%d", &o.depth);
    } else if (pm_keymatch(arg, "-noise", 1)) {
      read_value(argc, argv, &i, "%lf", &o.noise);
    } else if (pm_keymatch(arg, "-seed", 2)) {
      read_value(argc, argv, &i, "%lu", &o.seed);
    } else if (pm_keymatch(arg, "-pixsize", 1)) {
      read_value(argc, argv, &i, "%f", &o.pixsize);
    } else if (pm_keymatch(arg, "-factor", 1)) {
      read_value(argc, argv, &i, "%f", &o.factor);
    } else if (pm_keymatch(arg, "-table", 1)) {
      if (++i >= argc) pm_error(messages(), "%s", usage);
      o.table = argv[i];
    } else {
      pm_error(messages(), "%s", usage);
    }
  }
  if (o.axis == 0) o.axis = o.cols / 2;
  if (o.cols < 2 || o.cols > 16384 || o.rows < 1 || o.rows > 16384)
    pm_error(messages(), "project_rings: -cols must lie in 2..16384 and -rows in 1..16384");
  if (o.axis < 1 || o.axis >= o.cols)
    pm_error(messages(), "project_rings: -axis must leave at least one column on each side");
  if (o.depth != 8 && o.depth != 16) pm_error(messages(), "project_rings: -depth must be 8 or 16");
  if (!(o.noise >= 0.0)) pm_error(messages(), "project_rings: -noise must not be negative");
  return o;
}

// The object, in pixels from the axis. Both rings scale with the image width,
// so a smaller image shows the same shape; the outer ring is the narrow one,
// where a shifted or mirrored half shows most.
double ring_profile(double r, int cols) {
  const double scale = 0.5 * cols;
  const double inner = (r - 0.30 * scale) / (0.12 * scale);
  const double outer = (r - 0.68 * scale) / (0.05 * scale);
  return 0.6 * std::exp(-0.5 * inner * inner) + std::exp(-0.5 * outer * outer);
}

// Length of the line at distance x from the centre inside the circle of
// radius r, on one side of the centre; 0 when the line misses the circle.
double half_path(double r, double x) {
  const double d = r * r - x * x;
  return d > 0.0 ? std::sqrt(d) : 0.0;
}

// projection[k] for the line of sight at distance k + 0.5, k = 0 .. n-1, of
// the rings 0 .. n-1 with values ring[0 .. n).
std::vector<double> project_half(const std::vector<double>& ring, int n) {
  std::vector<double> projection(static_cast<std::size_t>(n), 0.0);
  for (int k = 0; k < n; ++k) {
    const double x = k + 0.5;
    double sum = 0.0;
    for (int m = k; m < n; ++m)
      sum += ring[static_cast<std::size_t>(m)] * (half_path(m + 1.0, x) - half_path(m, x));
    projection[static_cast<std::size_t>(k)] = sum;
  }
  return projection;
}

// The divisor korvind applies to each side, rounded where korvind rounds it.
float side_weighting(float pixsize, float factor) {
  const float t = static_cast<float>(static_cast<double>(pixsize) * 1.5707963267948966);
  return static_cast<float>(static_cast<double>(t) / (4.0 * static_cast<double>(factor)));
}

double envelope(int row, int rows) {
  const double t = (row - rows / 2) / (0.25 * rows);
  return std::exp(-0.5 * t * t);
}

// Box-Muller on mt19937_64, whose sequence the standard fixes, so a seed gives
// the same noise with every standard library.
struct noise_source {
  std::mt19937_64 bits;
  double spare = 0.0;
  bool has_spare = false;
  double uniform() { return (static_cast<double>(bits() >> 11) + 0.5) * 0x1.0p-53; }
  double normal() {
    if (has_spare) {
      has_spare = false;
      return spare;
    }
    const double radius = std::sqrt(-2.0 * std::log(uniform()));
    const double angle = 6.283185307179586 * uniform();
    spare = radius * std::sin(angle);
    has_spare = true;
    return radius * std::cos(angle);
  }
};

void write_table(const options& o, const std::vector<double>& value, float weight, int radii) {
  std::FILE* f = std::fopen(o.table, "w");
  if (f == nullptr) pm_error(messages(), "project_rings: cannot write %s", o.table);
  std::fprintf(f,
               "# project_rings -cols %d -rows %d -axis %d -depth %d -noise %g -seed %lu "
               "-pixsize %g -factor %g\n",
               o.cols, o.rows, o.axis, o.depth, o.noise, o.seed,
               static_cast<double>(o.pixsize), static_cast<double>(o.factor));
  std::fprintf(f, "# true radial profile of row %d; row r has it times "
                  "exp(-0.5 * ((r - %d) / %g)^2)\n",
               o.rows / 2, o.rows / 2, 0.25 * o.rows);
  std::fprintf(f, "# side weighting w = %.9g; korvind should write sample = value / w\n",
               static_cast<double>(weight));
  std::fprintf(f, "# radius_px radius_mm value sample\n");
  for (int k = 0; k < radii; ++k) {
    const double v = value[static_cast<std::size_t>(k)];
    std::fprintf(f, "%.1f %.6g %.9g %.9g\n", k + 0.5,
                 (k + 0.5) * static_cast<double>(o.pixsize), v,
                 v / static_cast<double>(weight));
  }
  if (std::fclose(f) != 0) pm_error(messages(), "project_rings: cannot write %s", o.table);
}

void run(int argc, char** argv) {
  const options o = parse_options(argc, argv);
  const int left = o.axis;
  const int right = o.cols - o.axis;
  const int radii = left > right ? left : right;
  const gray maxval = o.depth == 8 ? 255 : 65535;
  const float weight = side_weighting(o.pixsize, o.factor);

  std::vector<double> ring(static_cast<std::size_t>(radii));
  for (int m = 0; m < radii; ++m) ring[static_cast<std::size_t>(m)] = ring_profile(m + 0.5, o.cols);
  const std::vector<double> left_projection = project_half(ring, left);
  const std::vector<double> right_projection = project_half(ring, right);

  // Scaled so that neither the brightest input sample nor the brightest
  // sample korvind should write comes near maxval, where both would clip.
  double brightest_in = 0.0, brightest_out = 0.0;
  for (double p : left_projection) brightest_in = std::fmax(brightest_in, p);
  for (double p : right_projection) brightest_in = std::fmax(brightest_in, p);
  for (double v : ring)
    brightest_out = std::fmax(brightest_out, v / std::fabs(static_cast<double>(weight)));
  const double amplitude = 0.9 * maxval / std::fmax(brightest_in, brightest_out);

  if (o.table != nullptr) {
    std::vector<double> value(ring.size());
    for (std::size_t m = 0; m < ring.size(); ++m) value[m] = amplitude * ring[m];
    write_table(o, value, weight, radii);
  }

  noise_source noise;
  noise.bits.seed(o.seed);
  std::vector<gray> out(static_cast<std::size_t>(o.cols));
  pgm_writer writer;
  writer.out = stdout;
  pgm_header header;
  header.cols = o.cols;
  header.rows = o.rows;
  header.maxval = maxval;
  pgm_writepgminit(messages(), &writer, header);
  for (int r = 0; r < o.rows; ++r) {
    const double scale = amplitude * envelope(r, o.rows);
    for (int c = 0; c < o.cols; ++c) {
      const double p = c < o.axis ? left_projection[static_cast<std::size_t>(o.axis - 1 - c)]
                                  : right_projection[static_cast<std::size_t>(c - o.axis)];
      double s = std::nearbyint(scale * p + (o.noise > 0.0 ? o.noise * noise.normal() : 0.0));
      if (s < 0.0) s = 0.0;
      if (s > maxval) s = maxval;
      out[static_cast<std::size_t>(c)] = static_cast<gray>(s);
    }
    pgm_writepgmrow(messages(), &writer, out.data(), o.cols, maxval);
  }
  pm_close(messages(), stdout);
}

}  // namespace
}  // namespace korvind

int main(int argc, char** argv) {
  korvind::run(argc, argv);
  return 0;
}
