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
//   project_rings [-cols N] [-rows N] [-axis N | -centre X] [-radius R]
//                 [-depth 8|16] [-noise S | -noise-peak F] [-seed N]
//                 [-background B] [-gradient G] [-feature C,R,S,H]...
//                 [-row-centre Y] [-counts N] [-photo-electrons] [-float]
//                 [-pixsize P] [-factor F] [-table FILE] > image.pgm
//
// The image goes to standard output as raw PGM. With -table, the true radial
// profile of the middle row (row rows/2) is written to FILE: radius in pixels
// and in mm, the ring value, and the sample korvind should write for it with
// the same -pixsize and -factor (the value divided by the side weighting).
// Other rows carry the same profile times a vertical envelope, so the picture
// looks like a glowing shell. -noise adds Gaussian noise of standard deviation
// S input samples, drawn from a generator seeded with -seed, before rounding.
//
// -axis N puts the axis on column boundary N (default cols / 2) and projects
// each half on its own, out to its own edge of the image, which is what korvind
// assumes when it inverts. The options below make images for finding the axis
// rather than for checking the inversion:
//   -centre X   the object's centre at X, a column coordinate (column c spans
//               [c, c+1), so boundary N is at N and the centre of column c at
//               c + 0.5). Every column sees all the object's rings out to the
//               farther edge, as a camera would: where the object is wider
//               than the nearer side, the frame cuts it off there.
//   -radius R   the object's size in pixels (default cols / 2): the rings lie
//               at 0.30 R and 0.68 R, and the object fades out by about R.
//   -noise-peak F   noise of F times the object's brightest sample.
//   -background B   adds B samples everywhere.
//   -gradient G     adds a brightness that rises linearly from 0 in the left
//               column to G in the right one (G < 0: falls from -G to 0).
//   -feature C,R,S,H   adds a round Gaussian spot of standard deviation S
//               pixels centred at column coordinate C and row coordinate R,
//               H times the object's brightest sample at its peak; it may be
//               given several times. It is not mirrored: put it on one side.
//   -row-centre Y   the vertical envelope centred at row coordinate Y (row r
//               spans [r, r+1); default rows / 2 + 0.5, the middle of row
//               rows / 2), about which the image is then mirror-symmetric
//               top to bottom but for noise and spots.
//   -counts N   Poisson noise instead of Gaussian: each sample is a count
//               drawn with a mean of its value scaled so that the object's
//               brightest sample is N counts (background, gradient and spots
//               scale alike), as a detector counting events would give.
//   -photo-electrons   instead of the projection, the picture a velocity-map
//               camera shows: a central blob and two rings in the image plane
//               about (-centre, -row-centre), the inner ring brighter along
//               the vertical (1 + 2 P2(cos theta)), the outer one across it
//               (1 - P2 / 2), sized by -radius (default half the smaller
//               side); mirror-symmetric both ways.
//   -float      writes the values as a float64 NPY array (rows x cols) in
//               place of the PGM: each value divided by maxval, neither
//               rounded nor clipped (with -counts, the counts divided by
//               maxval), as a float image that is not whole numbers.
// Samples are rounded and clipped to 0 .. maxval; the object is scaled down to
// leave room for the background and the gradient. -row-centre, -counts and
// -float leave what the other options make byte for byte as it was.
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imagelib/keymatch.h"

namespace korvind {
namespace {

constexpr const char* usage =
    "usage: project_rings [-cols N] [-rows N] [-axis N] [-depth 8|16] [-noise S] "
    "[-seed N] [-pixsize P] [-factor F] [-table FILE] [-centre X] [-radius R] "
    "[-noise-peak F] [-background B] [-gradient G] [-feature C,R,S,H] [-row-centre Y] "
    "[-counts N] [-photo-electrons] [-float]";

// Every failure ends here: one line on standard error, status 1.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void fail(const char* format, ...) {
  std::fputs("project_rings: ", stderr);
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::exit(1);
}

[[noreturn]] void usage_error() {
  std::fprintf(stderr, "%s\n", usage);
  std::exit(1);
}

struct feature {
  double col, row, size, height;
};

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
  bool has_centre = false;
  double centre = 0.0;
  double radius = 0.0;  // 0: cols / 2
  double noise_peak = 0.0;
  double background = 0.0;
  double gradient = 0.0;
  std::vector<feature> features;
  bool has_row_centre = false;
  double row_centre = 0.0;
  double counts = 0.0;  // 0: no Poisson noise
  bool as_float = false;
  bool photo = false;
};

template <typename T>
void read_value(int argc, char** argv, int* i, const char* format, T* field) {
  ++*i;
  if (*i >= argc || std::sscanf(argv[*i], format, field) != 1) usage_error();
}

void read_feature(int argc, char** argv, int* i, std::vector<feature>* features) {
  feature f{};
  ++*i;
  if (*i >= argc ||
      std::sscanf(argv[*i], "%lf,%lf,%lf,%lf", &f.col, &f.row, &f.size, &f.height) != 4)
    usage_error();
  if (!(f.size > 0.0)) fail("-feature needs a spot size above 0");
  features->push_back(f);
}

options parse_options(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // One letter names -cols, -rows and -factor; -centre, -radius and
    // -feature need two, -noise-peak needs "-noise-p", -row-centre "-row-"
    // and -counts and -float three.
    if (pm_keymatch(arg, "-row-centre", 5)) {
      read_value(argc, argv, &i, "%lf", &o.row_centre);
      o.has_row_centre = true;
    } else if (pm_keymatch(arg, "-counts", 3)) {
      read_value(argc, argv, &i, "%lf", &o.counts);
    } else if (pm_keymatch(arg, "-float", 3)) {
      o.as_float = true;
    } else if (pm_keymatch(arg, "-photo-electrons", 3)) {
      o.photo = true;
    } else if (pm_keymatch(arg, "-cols", 1)) {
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
      if (++i >= argc) usage_error();
      o.table = argv[i];
    } else if (pm_keymatch(arg, "-centre", 2)) {
      read_value(argc, argv, &i, "%lf", &o.centre);
      o.has_centre = true;
    } else if (pm_keymatch(arg, "-radius", 2)) {
      read_value(argc, argv, &i, "%lf", &o.radius);
    } else if (pm_keymatch(arg, "-noise-peak", 7)) {
      read_value(argc, argv, &i, "%lf", &o.noise_peak);
    } else if (pm_keymatch(arg, "-background", 1)) {
      read_value(argc, argv, &i, "%lf", &o.background);
    } else if (pm_keymatch(arg, "-gradient", 1)) {
      read_value(argc, argv, &i, "%lf", &o.gradient);
    } else if (pm_keymatch(arg, "-feature", 2)) {
      read_feature(argc, argv, &i, &o.features);
    } else {
      usage_error();
    }
  }
  if (o.cols < 2 || o.cols > 16384 || o.rows < 1 || o.rows > 16384)
    fail("-cols must lie in 2..16384 and -rows in 1..16384");
  if (o.has_centre && o.axis != 0) fail("give -axis or -centre, not both");
  if (o.axis == 0) o.axis = o.cols / 2;
  if (o.axis < 1 || o.axis >= o.cols)
    fail("-axis must leave at least one column on each side");
  if (o.has_centre && !(o.centre > 0.0 && o.centre < o.cols))
    fail("-centre must lie inside the image, between 0 and %d", o.cols);
  if (!(o.radius >= 0.0 && o.radius <= 1e6)) fail("-radius must lie in 0..1e6 (0: cols / 2)");
  if (o.depth != 8 && o.depth != 16) fail("-depth must be 8 or 16");
  if (!(o.noise >= 0.0)) fail("-noise must not be negative");
  if (!(o.noise_peak >= 0.0)) fail("-noise-peak must not be negative");
  if (o.noise > 0.0 && o.noise_peak > 0.0) fail("give -noise or -noise-peak, not both");
  if (!(o.background >= 0.0)) fail("-background must not be negative");
  if (!std::isfinite(o.gradient)) fail("-gradient must be a number");
  if (o.has_row_centre && !(o.row_centre > 0.0 && o.row_centre < o.rows))
    fail("-row-centre must lie inside the image, between 0 and %d", o.rows);
  if (!o.has_row_centre) o.row_centre = o.rows / 2 + 0.5;
  if (o.photo && !o.has_centre) o.centre = 0.5 * o.cols;
  if (!(o.counts >= 0.0 && o.counts <= 1e9)) fail("-counts must lie in 0..1e9");
  if (o.counts > 0.0 && (o.noise > 0.0 || o.noise_peak > 0.0))
    fail("give -counts or -noise or -noise-peak, not two");
  return o;
}

// The object, in pixels from the axis. By default both rings scale with the
// image width, so a smaller image shows the same shape; the outer ring is the
// narrow one, where a shifted or mirrored half shows most.
double ring_profile(double r, double scale) {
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

// The projection of every ring at distance x >= 0 from the centre. Rings
// inside x add nothing, so the sum starts at the first ring the line crosses;
// at x = k + 0.5 it is project_half's sum with all rings.
double project_at(const std::vector<double>& ring, double x) {
  const int radii = static_cast<int>(ring.size());
  double sum = 0.0;
  for (int m = static_cast<int>(x); m < radii; ++m)
    sum += ring[static_cast<std::size_t>(m)] * (half_path(m + 1.0, x) - half_path(m, x));
  return sum;
}

// The divisor korvind applies to each side, rounded where korvind rounds it.
float side_weighting(float pixsize, float factor) {
  const float t = static_cast<float>(static_cast<double>(pixsize) * 1.5707963267948966);
  return static_cast<float>(static_cast<double>(t) / (4.0 * static_cast<double>(factor)));
}

// About row coordinate centre; the default, the middle of row rows / 2,
// gives the t that row - rows / 2 gave, exactly.
double envelope(int row, int rows, double centre) {
  const double t = (row + 0.5 - centre) / (0.25 * rows);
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
  // A Poisson count of the given mean: Knuth's product of uniforms for small
  // means, Hörmann's transformed rejection with squeeze (PTRS) for larger
  // ones, where the product would take as many draws as the count.
  double poisson(double mean) {
    if (mean <= 0.0) return 0.0;
    if (mean < 10.0) {
      const double limit = std::exp(-mean);
      double k = 0.0, product = uniform();
      while (product > limit) {
        k += 1.0;
        product *= uniform();
      }
      return k;
    }
    const double root = std::sqrt(mean), log_mean = std::log(mean);
    const double b = 0.931 + 2.53 * root;
    const double a = -0.059 + 0.02483 * b;
    const double inverse_alpha = 1.1239 + 1.1328 / (b - 3.4);
    const double v_r = 0.9277 - 3.6224 / (b - 2.0);
    for (;;) {
      const double u = uniform() - 0.5, v = uniform();
      const double us = 0.5 - std::fabs(u);
      const double k = std::floor((2.0 * a / us + b) * u + mean + 0.43);
      if (us >= 0.07 && v <= v_r) return k;
      if (k < 0.0 || (us < 0.013 && v > us)) continue;
      if (std::log(v) + std::log(inverse_alpha) - std::log(a / (us * us) + b) <=
          -mean + k * log_mean - std::lgamma(k + 1.0))
        return k;
    }
  }
};

void write_table(const options& o, const std::vector<double>& value, float weight, int radii) {
  std::FILE* f = std::fopen(o.table, "w");
  if (f == nullptr) fail("cannot write %s: %s", o.table, std::strerror(errno));
  // The options that only the axis finder's images use are named only when
  // given, so that the worked example's table stays as it was.
  std::string placement = "-axis " + std::to_string(o.axis);
  if (o.has_centre) {
    char text[64];
    std::snprintf(text, sizeof text, "-centre %g", o.centre);
    placement = text;
  }
  std::fprintf(f, "# project_rings -cols %d -rows %d %s -depth %d -noise %g -seed %lu "
                  "-pixsize %g -factor %g",
               o.cols, o.rows, placement.c_str(), o.depth, o.noise, o.seed,
               static_cast<double>(o.pixsize), static_cast<double>(o.factor));
  if (o.radius > 0.0) std::fprintf(f, " -radius %g", o.radius);
  if (o.noise_peak > 0.0) std::fprintf(f, " -noise-peak %g", o.noise_peak);
  if (o.background > 0.0) std::fprintf(f, " -background %g", o.background);
  if (o.gradient != 0.0) std::fprintf(f, " -gradient %g", o.gradient);
  for (const feature& s : o.features)
    std::fprintf(f, " -feature %g,%g,%g,%g", s.col, s.row, s.size, s.height);
  std::fprintf(f, "\n");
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
  if (std::ferror(f) || std::fclose(f) != 0) fail("cannot write %s", o.table);
}

// The projection of the object in every column of the middle row, before
// scaling, and the number of rings it holds.
std::vector<double> project_columns(const options& o, std::vector<double>* ring) {
  const double scale = o.radius > 0.0 ? o.radius : 0.5 * o.cols;
  std::vector<double> column(static_cast<std::size_t>(o.cols));
  if (!o.has_centre) {
    const int left = o.axis;
    const int right = o.cols - o.axis;
    const int radii = left > right ? left : right;
    ring->resize(static_cast<std::size_t>(radii));
    for (int m = 0; m < radii; ++m) (*ring)[static_cast<std::size_t>(m)] = ring_profile(m + 0.5, scale);
    const std::vector<double> left_projection = project_half(*ring, left);
    const std::vector<double> right_projection = project_half(*ring, right);
    for (int c = 0; c < o.cols; ++c)
      column[static_cast<std::size_t>(c)] =
          c < o.axis ? left_projection[static_cast<std::size_t>(o.axis - 1 - c)]
                     : right_projection[static_cast<std::size_t>(c - o.axis)];
    return column;
  }
  const double reach = o.centre > o.cols - o.centre ? o.centre : o.cols - o.centre;
  const int radii = static_cast<int>(std::ceil(reach));
  ring->resize(static_cast<std::size_t>(radii));
  for (int m = 0; m < radii; ++m) (*ring)[static_cast<std::size_t>(m)] = ring_profile(m + 0.5, scale);
  for (int c = 0; c < o.cols; ++c)
    column[static_cast<std::size_t>(c)] = project_at(*ring, std::fabs(c + 0.5 - o.centre));
  return column;
}

// The photo-electron picture at (dx, dy) from its centre, in pixels, for
// rings sized by size; 1.6 at most.
double photo_electrons(double dx, double dy, double size) {
  struct ring {
    double radius, width, height, beta;
  };
  const ring rings[] = {{0.0, 0.08 * size, 0.5, 0.0},
                        {0.45 * size, std::fmax(0.7, 0.03 * size), 1.0, 2.0},
                        {0.8 * size, std::fmax(1.0, 0.05 * size), 0.6, -0.5}};
  const double rho = std::hypot(dx, dy);
  const double cosine = rho > 0.0 ? dy / rho : 0.0;
  const double p2 = 1.5 * cosine * cosine - 0.5;
  double sum = 0.0;
  for (const ring& g : rings) {
    const double t = (rho - g.radius) / g.width;
    sum += g.height * std::exp(-0.5 * t * t) * (1.0 + g.beta * p2);
  }
  return sum;
}

// The background, gradient and spots at one sample, in samples.
double additions(const options& o, int r, int c, double peak) {
  double sum = o.background;
  if (o.gradient != 0.0) {
    const double t = static_cast<double>(c) / (o.cols - 1);  // cols >= 2
    sum += o.gradient > 0.0 ? o.gradient * t : -o.gradient * (1.0 - t);
  }
  for (const feature& s : o.features) {
    const double dc = (c + 0.5 - s.col) / s.size;
    const double dr = (r + 0.5 - s.row) / s.size;
    sum += s.height * peak * std::exp(-0.5 * (dc * dc + dr * dr));
  }
  return sum;
}

void write_bytes(const unsigned char* bytes, std::size_t size) {
  if (size > 0 && std::fwrite(bytes, 1, size, stdout) != size)
    fail("cannot write the image: %s", std::strerror(errno));
}

// A float64 NPY array of rows x cols, little-endian, the header padded to a
// multiple of 64 bytes as numpy writes it.
void write_npy_header(int rows, int cols) {
  std::string dict = "{'descr': '<f8', 'fortran_order': False, 'shape': (" +
                     std::to_string(rows) + ", " + std::to_string(cols) + "), }";
  const std::size_t used = 10 + dict.size() + 1;
  dict.append((64 - used % 64) % 64, ' ');
  dict += '\n';
  const std::size_t size = dict.size();
  const unsigned char start[10] = {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0,
                                   static_cast<unsigned char>(size & 0xff),
                                   static_cast<unsigned char>(size >> 8)};
  write_bytes(start, sizeof start);
  write_bytes(reinterpret_cast<const unsigned char*>(dict.data()), size);
}

void put_double(double value, unsigned char* to) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) to[i] = static_cast<unsigned char>(bits >> (8 * i));
}

void run(int argc, char** argv) {
  const options o = parse_options(argc, argv);
  const std::uint32_t maxval = o.depth == 8 ? 255 : 65535;
  const float weight = side_weighting(o.pixsize, o.factor);

  std::vector<double> ring;
  const std::vector<double> column = project_columns(o, &ring);
  const int radii = static_cast<int>(ring.size());

  // Scaled so that neither the brightest input sample nor the brightest
  // sample korvind should write comes near maxval, where both would clip;
  // the background and gradient take their share first.
  double brightest_in = 0.0, brightest_out = 0.0;
  for (double p : column) brightest_in = std::fmax(brightest_in, p);
  for (double v : ring)
    brightest_out = std::fmax(brightest_out, v / std::fabs(static_cast<double>(weight)));
  const double room = maxval - o.background - std::fabs(o.gradient);
  if (room < 0.1 * maxval) fail("-background and -gradient leave the object no room below maxval");
  const double amplitude = 0.9 * room / std::fmax(brightest_in, brightest_out);
  // The photo-electron picture has no projection to keep below maxval: its
  // brightest point takes the object's share of the room.
  const double photo_size = o.radius > 0.0 ? o.radius : 0.5 * std::fmin(o.cols, o.rows);
  double photo_brightest = 0.0;
  if (o.photo)
    for (int r = 0; r < o.rows; ++r)
      for (int c = 0; c < o.cols; ++c)
        photo_brightest = std::fmax(
            photo_brightest, photo_electrons(c + 0.5 - o.centre, r + 0.5 - o.row_centre, photo_size));
  const double peak = o.photo ? 0.9 * room : amplitude * brightest_in;
  const double noise_sd = o.noise_peak > 0.0 ? o.noise_peak * peak : o.noise;

  if (o.table != nullptr) {
    std::vector<double> value(ring.size());
    for (std::size_t m = 0; m < ring.size(); ++m) value[m] = amplitude * ring[m];
    write_table(o, value, weight, radii);
  }

  noise_source noise;
  noise.bits.seed(o.seed);
  const std::size_t width = o.as_float ? 8 : maxval > 255 ? 2 : 1;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(o.cols) * width);
  if (o.as_float)
    write_npy_header(o.rows, o.cols);
  else if (std::fprintf(stdout, "P5\n%d %d\n%u\n", o.cols, o.rows, maxval) < 0)
    fail("cannot write the image: %s", std::strerror(errno));
  const bool plain = o.background == 0.0 && o.gradient == 0.0 && o.features.empty();
  const double per_count = o.counts > 0.0 ? peak / o.counts : 1.0;
  for (int r = 0; r < o.rows; ++r) {
    const double scale = amplitude * envelope(r, o.rows, o.row_centre);
    for (int c = 0; c < o.cols; ++c) {
      double v = o.photo ? peak * photo_electrons(c + 0.5 - o.centre, r + 0.5 - o.row_centre,
                                                   photo_size) / photo_brightest
                         : scale * column[static_cast<std::size_t>(c)];
      if (!plain) v += additions(o, r, c, peak);
      if (o.counts > 0.0)
        v = noise.poisson(v / per_count);
      else if (noise_sd > 0.0)
        v += noise_sd * noise.normal();
      if (o.as_float) {
        put_double(v / maxval, &bytes[8 * static_cast<std::size_t>(c)]);
        continue;
      }
      double s = std::nearbyint(v);
      if (s < 0.0) s = 0.0;
      if (s > maxval) s = maxval;
      const auto sample = static_cast<std::uint32_t>(s);
      if (width == 2) {
        bytes[2 * static_cast<std::size_t>(c)] = static_cast<unsigned char>(sample >> 8);
        bytes[2 * static_cast<std::size_t>(c) + 1] = static_cast<unsigned char>(sample & 0xff);
      } else {
        bytes[static_cast<std::size_t>(c)] = static_cast<unsigned char>(sample);
      }
    }
    write_bytes(bytes.data(), bytes.size());
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    fail("cannot write the image: %s", std::strerror(errno));
  if (std::fclose(stdout) != 0) fail("cannot write the image: %s", std::strerror(errno));
}

}  // namespace
}  // namespace korvind

int main(int argc, char** argv) {
  korvind::run(argc, argv);
  return 0;
}
