// Prints a hash of every byte the lane-batched kernels produce, per
// instruction set and per kernel, over many widths and lane counts: the peel
// (every option, both geometries, the rows and the unsmoothed ring doubles),
// the forward projection, the noise table build and the noise propagation
// (sigmas and the variance sums before the square root). A change meant to
// move no bit must leave every line as it was; and since the variants give
// the same bytes, each kernel's line is the same for every instruction set.
// Lines of variants this machine cannot run say so instead.
// Usage: kernel_hash [--quick]   (--quick: the widths up to 257 only)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "inversion/batched_variants.h"
#include "inversion/geometry.h"
#include "inversion/invert_rows_batched.h"
#include "inversion/noise_table.h"
#include "inversion/noise_variants.h"
#include "inversion/path_table.h"
#include "inversion/peel_options.h"
#include "inversion/project_rows_batched.h"
#include "inversion/propagate_noise_rows.h"
#include "inversion/ring_table.h"

namespace korvind {
namespace {

// FNV-1a over bytes: any flipped bit anywhere changes it.
// The second hash reads every NaN as one canonical NaN: which of two NaN
// operands an addition passes on is the instruction's choice (and the
// compiler may swap the operands of a plain double addition), so only that
// hash can agree between instruction sets.
struct byte_hash {
  std::uint64_t h = 14695981039346656037ull, canonical = h;
  static void mix(std::uint64_t& into, const void* p, std::size_t bytes) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < bytes; ++i) into = (into ^ b[i]) * 1099511628211ull;
  }
  template <class T>
  void add(const T* p, std::size_t count) {
    mix(h, p, sizeof(T) * count);
    for (std::size_t i = 0; i < count; ++i) {
      const T x = std::isnan(p[i]) ? static_cast<T>(NAN) : p[i];
      mix(canonical, &x, sizeof x);
    }
  }
  template <class T>
  void add_value(T x) {
    mix(h, &x, sizeof x);
    mix(canonical, &x, sizeof x);
  }
};

// A fixed stream of numbers, the same in every build (no standard
// distribution, whose algorithm the library may choose).
struct lcg {
  std::uint64_t s;
  std::uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(s >> 33);
  }
  double unit() { return next() / 2147483648.0; }
};

// Rows shaped like a projected disk plus noise large enough to make rings
// negative; every seventh row carries a NaN, a -0.0, an infinity and a
// subnormal, so the clip and its count meet the values they must pass.
std::vector<float> make_rows(int count, int n, std::uint64_t seed) {
  lcg rng{seed};
  std::vector<float> rows(static_cast<std::size_t>(count) * static_cast<std::size_t>(n));
  for (int r = 0; r < count; ++r) {
    float* row = rows.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(n);
    for (int k = 0; k < n; ++k) {
      const double x = n - k - 0.5, radius = 0.8 * n;
      const double chord = x < radius ? 2.0 * std::sqrt(radius * radius - x * x) : 0.0;
      row[k] = static_cast<float>(chord * 10.0 + 400.0 * (rng.unit() - 0.3));
    }
    if (r % 7 == 3 && n > 0) {
      row[static_cast<std::size_t>(r) % static_cast<std::size_t>(n)] = NAN;
      row[static_cast<std::size_t>(r * 5 + 1) % static_cast<std::size_t>(n)] = -0.0f;
      row[static_cast<std::size_t>(r * 3 + 2) % static_cast<std::size_t>(n)] = INFINITY;
      row[static_cast<std::size_t>(r * 11 + 4) % static_cast<std::size_t>(n)] = 1e-40f;
    }
  }
  return rows;
}

template <class T>
std::vector<T*> row_pointers(std::vector<T>& data, int count, int n) {
  std::vector<T*> p(static_cast<std::size_t>(count));
  for (int r = 0; r < count; ++r)
    p[static_cast<std::size_t>(r)] =
        data.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(n);
  return p;
}

struct kernel_hashes {
  byte_hash peel, rings, project, noise_table, sigmas, sums;
};

void hash_peel(kernel_hashes& out, int n, int count, const double* table, geometry g) {
  const std::vector<float> input = make_rows(count, n, 77 + 1000u * static_cast<unsigned>(n) +
                                                           static_cast<unsigned>(count));
  std::vector<double> scratch(batch_scratch_size(n) + 1);
  // Odd offset: the kernels promise to take any alignment.
  double* s = scratch.data() + 1;
  for (const peel_kind kind : {peel_kind::clipped, peel_kind::linear}) {
    for (const bool smooth : {true, false}) {
      std::vector<float> data = input;
      std::vector<float*> rows = row_pointers(data, count, n);
      const std::int64_t zeroed =
          invert_rows_batched(rows.data(), count, n, table, s, peel_options(kind, smooth));
      out.peel.add(data.data(), data.size());
      out.peel.add_value(zeroed);
      out.peel.add_value(static_cast<int>(g));
    }
    std::vector<float> data = input;
    std::vector<float*> rows = row_pointers(data, count, n);
    std::vector<double> ring_data(data.size());
    std::vector<double*> rings = row_pointers(ring_data, count, n);
    const std::int64_t zeroed =
        solve_rings_batched(rows.data(), count, n, table, s, rings.data(), kind);
    out.rings.add(ring_data.data(), ring_data.size());
    out.rings.add(data.data(), data.size());
    out.rings.add_value(zeroed);
  }
  std::vector<double> projection_scratch(projection_scratch_size(n) + 1);
  std::vector<float> data = input;
  std::vector<float*> rows = row_pointers(data, count, n);
  project_rows_batched(rows.data(), count, n, table, projection_scratch.data() + 1);
  out.project.add(data.data(), data.size());
}

void hash_noise(kernel_hashes& out, int n, int count, const double* table) {
  lcg rng{991 + 1000u * static_cast<unsigned>(n) + static_cast<unsigned>(count)};
  std::vector<double> variances(static_cast<std::size_t>(count) * static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < variances.size(); ++i)
    variances[i] = i % 13 == 5 ? 0.0 : 3000.0 * rng.unit();
  std::vector<const double*> v(static_cast<std::size_t>(count));
  for (int r = 0; r < count; ++r)
    v[static_cast<std::size_t>(r)] =
        variances.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(n);
  std::vector<double> scratch(noise_scratch_size(n) + 1);
  std::vector<float> sigma_data(variances.size(), -1.0f);
  std::vector<float*> sigmas = row_pointers(sigma_data, count, n);
  propagate_noise_rows(v.data(), sigmas.data(), count, n, table, scratch.data() + 1);
  out.sigmas.add(sigma_data.data(), sigma_data.size());
  std::vector<double> sum_data(variances.size(), -1.0);
  std::vector<double*> sums = row_pointers(sum_data, count, n);
  propagate_variances_batched(v.data(), sums.data(), count, n, table, scratch.data() + 1);
  out.sums.add(sum_data.data(), sum_data.size());
}

struct width_case {
  int n;
  std::vector<int> counts;
};

std::vector<width_case> cases(bool quick) {
  const std::vector<int> many = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 97};
  const std::vector<int> few = {1, 8, 9, 33};
  std::vector<width_case> c;
  for (int n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 66, 67, 68,
                69, 127, 128, 129, 255, 256, 257})
    c.push_back({n, many});
  if (!quick)
    for (int n : {300, 513, 1031, 2053}) c.push_back({n, few});
  return c;
}

void print(const char* isa, const char* kernel, const byte_hash& h) {
  std::printf("%-8s %-12s %016llx  nan-canonical %016llx\n", isa, kernel,
              static_cast<unsigned long long>(h.h), static_cast<unsigned long long>(h.canonical));
}

}  // namespace
}  // namespace korvind

int main(int argc, char** argv) {
  using namespace korvind;
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const std::string solve_start = batched_isa_name(), noise_start = noise_isa_name();
  for (const char* isa : {"generic", "avx2", "avx512"}) {
    const bool solve_runs = force_batched_isa(isa), noise_runs = force_noise_isa(isa);
    kernel_hashes h;
    for (const width_case& c : cases(quick)) {
      const int n = c.n;
      const std::size_t width = static_cast<std::size_t>(n > 0 ? n : 0);
      if (solve_runs) {
        for (const geometry g : {geometry::boundary, geometry::centre}) {
          std::vector<double> table(ring_table_size(n));
          build_ring_table(table.data(), n, 0, 1, g);
          for (int count : c.counts) hash_peel(h, n, count, table.data(), g);
        }
      }
      if (noise_runs) {
        std::vector<double> path(width * width);
        build_path_table(path.data(), n);
        for (const bool smoothed : {true, false}) {
          std::vector<double> table(noise_table_size(n));
          std::vector<double> scratch(noise_build_scratch_size(n) + 1);
          build_noise_table(table.data(), n, path.data(), smoothed, scratch.data() + 1);
          h.noise_table.add(table.data(), table.size());
          if (smoothed)
            for (int count : c.counts) hash_noise(h, n, count, table.data());
        }
      }
    }
    if (solve_runs) {
      print(isa, "peel", h.peel);
      print(isa, "rings", h.rings);
      print(isa, "project", h.project);
    } else {
      std::printf("%-8s batched kernels not run: this machine lacks them\n", isa);
    }
    if (noise_runs) {
      print(isa, "noise_table", h.noise_table);
      print(isa, "sigmas", h.sigmas);
      print(isa, "sums", h.sums);
    } else {
      std::printf("%-8s noise kernels not run: this machine lacks them\n", isa);
    }
  }
  force_batched_isa(solve_start.c_str());
  force_noise_isa(noise_start.c_str());
  return 0;
}
