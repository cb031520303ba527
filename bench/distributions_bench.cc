// What the radial distributions of an inverted slice cost beside the
// inversion itself: measure_distributions on an n x n slice with errors from
// the residuals, from sigma, and with two ranges; making its plan; and,
// timed in alternation with the engine inverting the same image in each
// iteration, the share of a frame's inversion time (share) that measuring
// the result adds, so that a busy machine slows both alike.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/distributions.h"
#include "korvind/korvind.h"

namespace korvind {
namespace {

// The projection of a few shells with cos^2 anisotropy, as 16-bit samples.
std::vector<std::uint16_t> make_projection(int n) {
  std::vector<std::uint16_t> image(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  const double radii[3] = {0.2 * n, 0.3 * n, 0.42 * n};
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      const double x = c + 0.5 - n / 2.0;
      const double y = r + 0.5 - n / 2.0;
      double v = 50.0;
      for (const double radius : radii) {
        const double d = std::sqrt(x * x + y * y) - radius;
        v += 3000.0 * std::exp(-d * d / 18.0) * (0.5 + y * y / (x * x + y * y + 1.0));
      }
      image[static_cast<std::size_t>(r) * static_cast<std::size_t>(n) +
            static_cast<std::size_t>(c)] = static_cast<std::uint16_t>(v);
    }
  }
  return image;
}

struct frame {
  int n = 0;
  std::vector<std::uint16_t> projection;
  std::vector<float> slice;
  std::vector<float> sigma;
};

frame make_frame(int n) {
  frame f;
  f.n = n;
  f.projection = make_projection(n);
  f.slice.resize(f.projection.size());
  engine e;
  settings s;
  s.axis = n / 2;
  e.invert(s, image_in{f.projection.data(), sample_type::u16, n, n, 0},
           image_out{f.slice.data(), sample_type::f32, 0, 0});
  f.sigma.assign(f.slice.size(), 1.0f);
  return f;
}

distribution_plan make_plan(int n) {
  distribution_settings s;
  s.axis = n / 2;
  s.row = n / 2;
  distribution_plan plan;
  plan_distributions(n, n, s, &plan);
  return plan;
}

// Output arrays for a plan's bins.
struct outputs {
  std::vector<double> r, intensity, intensity_error, beta2, beta2_error, beta4, beta4_error;
  std::vector<std::int64_t> pixels;
  std::vector<int> terms;
  distribution_bins_out out;
  explicit outputs(int bins) {
    const std::size_t k = static_cast<std::size_t>(bins);
    for (auto* v : {&r, &intensity, &intensity_error, &beta2, &beta2_error, &beta4, &beta4_error}) {
      v->resize(k);
    }
    pixels.resize(k);
    terms.resize(k);
    out = {r.data(), intensity.data(), intensity_error.data(), beta2.data(), beta2_error.data(),
           beta4.data(), beta4_error.data(), pixels.data(), terms.data()};
  }
};

enum errors_from { residuals, sigma, residuals_and_ranges };

void bm_measure(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto how = static_cast<errors_from>(state.range(1));
  const frame f = make_frame(n);
  const distribution_plan plan = make_plan(n);
  outputs o(plan.bins);
  const radius_range ranges[2] = {{0.19 * n, 0.21 * n}, {0.29 * n, 0.31 * n}};
  range_summary summaries[2];
  const slice_in slice{f.slice.data(), how == sigma ? f.sigma.data() : nullptr, n, n, 0, 0};
  const int range_count = how == residuals_and_ranges ? 2 : 0;
  for (auto _ : state) {
    const distribution_fault fault =
        measure_distributions(plan, slice, ranges, range_count, o.out, summaries);
    if (fault) state.SkipWithError(fault.message.c_str());
    benchmark::DoNotOptimize(o.beta2.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n * n);
}

void bm_plan(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const distribution_plan plan = make_plan(n);
    benchmark::DoNotOptimize(plan.pixel_bin.data());
  }
}

// Each iteration inverts the image (range(1) threads) and then measures the
// result, one plan kept across frames; the counters give each step's time
// per frame and the share.
void bm_share_of_inversion(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  const int n = static_cast<int>(state.range(0));
  frame f = make_frame(n);
  const distribution_plan plan = make_plan(n);
  outputs o(plan.bins);
  engine e;
  settings s;
  s.axis = n / 2;
  s.threads = static_cast<int>(state.range(1));
  const image_in in{f.projection.data(), sample_type::u16, n, n, 0};
  const image_out to{f.slice.data(), sample_type::f32, 0, 0};
  const slice_in slice{f.slice.data(), nullptr, n, n, 0, 0};
  double inverting = 0.0;
  double measuring = 0.0;
  for (auto _ : state) {
    const auto t0 = clock::now();
    const result r = e.invert(s, in, to);
    const auto t1 = clock::now();
    const distribution_fault fault = measure_distributions(plan, slice, nullptr, 0, o.out, nullptr);
    const auto t2 = clock::now();
    if (r.error) state.SkipWithError(r.error.message.c_str());
    if (fault) state.SkipWithError(fault.message.c_str());
    benchmark::DoNotOptimize(o.beta2.data());
    const double a = std::chrono::duration<double>(t1 - t0).count();
    const double b = std::chrono::duration<double>(t2 - t1).count();
    inverting += a;
    measuring += b;
    state.SetIterationTime(a + b);
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["invert_ms"] = 1e3 * inverting / frames;
  state.counters["measure_ms"] = 1e3 * measuring / frames;
  state.counters["share"] = measuring / inverting;
}

BENCHMARK(bm_measure)
    ->Args({1024, residuals})
    ->Args({1024, sigma})
    ->Args({1024, residuals_and_ranges})
    ->Args({2048, residuals})
    ->ArgNames({"n", "errors"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(bm_plan)->Arg(1024)->ArgName("n")->Unit(benchmark::kMillisecond);
BENCHMARK(bm_share_of_inversion)
    ->Args({1024, 1})
    ->Args({1024, 2})
    ->ArgNames({"n", "threads"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvind

BENCHMARK_MAIN();
