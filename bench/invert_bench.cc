// Ring-sum terms per second of the reference solve and of the batched engine,
// and the ceiling they are measured against (bench/ceiling.h) on one core and
// on every core. One term is one w(m,k) * d[m] added to a sum: a half-row of
// width n has n*(n-1)/2 of them. Run with --benchmark_filter to pick sizes;
// the ISA variants run side by side so that their ratios come from one run,
// and each engine figure carries its fraction of the ceiling on as many
// threads, measured right after it (of_ceiling), so that a busy machine
// moves both; the processor time its threads got over the wall time
// (cores): below the thread count, the machine lent fewer cores than asked;
// and its terms per processor second over the ceiling's on one thread
// (of_ceiling_cpu), what the cores did while they ran it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "axis/find_axis.h"
#include "bench/ceiling.h"
#include "inversion/invert_half_row.h"
#include "inversion/geometry.h"
#include "inversion/invert_rows_batched.h"
#include "inversion/noise_table.h"
#include "inversion/path_table.h"
#include "inversion/project_rows_batched.h"
#include "inversion/propagate_noise_rows.h"
#include "inversion/ring_table.h"
#include "korvind/korvind.h"

namespace korvind {
namespace {

// Rows that look like a projected solid disk with some noise.
std::vector<float> make_rows(int count, int n) {
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> noise(0, 40);
  std::vector<float> rows(static_cast<std::size_t>(count) * static_cast<std::size_t>(n));
  for (int r = 0; r < count; ++r) {
    for (int k = 0; k < n; ++k) {
      const double x = n - k - 0.5, radius = 0.8 * n;
      const double chord = x < radius ? 2.0 * std::sqrt(radius * radius - x * x) : 0.0;
      rows[static_cast<std::size_t>(r) * static_cast<std::size_t>(n) +
           static_cast<std::size_t>(k)] = static_cast<float>(chord * 10.0 + noise(rng));
    }
  }
  return rows;
}

// The widest instruction set, as the engine picks it before any benchmark
// forces another: the ceiling always runs on it.
const std::string widest_isa = batched_isa_name();

int all_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

double terms(int rows, int n) { return static_cast<double>(rows) * n * (n - 1) / 2.0; }

void set_rate(benchmark::State& state, int rows, int n) {
  const double done = static_cast<double>(state.iterations()) * terms(rows, n);
  state.SetItemsProcessed(static_cast<int64_t>(done));
  state.counters["terms/s"] = benchmark::Counter(done, benchmark::Counter::kIsRate);
}

void bm_reference(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int rows = 4;
  std::vector<double> path(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  build_path_table(path.data(), n);
  const std::vector<float> input = make_rows(rows, n);
  std::vector<float> work(input.size());
  std::vector<double> scratch(static_cast<std::size_t>(n));
  for (auto _ : state) {
    std::memcpy(work.data(), input.data(), sizeof(float) * input.size());
    for (int r = 0; r < rows; ++r)
      invert_half_row(work.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(n),
                      n, path.data(), scratch.data());
    benchmark::ClobberMemory();
  }
  set_rate(state, rows, n);
}

// Rows per thread and iteration: at least 128 (four full batches), and for
// small widths enough that an iteration is not too short to time.
int rows_per_thread(int n) {
  const double per_row = terms(1, n);
  const int batches = static_cast<int>(std::ceil(67108864.0 / per_row / 32.0));
  return batches * 32 > 128 ? batches * 32 : 128;
}

// range(0) = threads; each iteration takes about 20 ms.
void bm_ceiling(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const long rounds = ceiling_rounds(widest_isa.c_str(), 0.02);
  double done = 0.0;
  for (auto _ : state) done += run_ceiling(widest_isa.c_str(), threads, rounds);
  state.SetItemsProcessed(static_cast<int64_t>(done));
  state.counters["terms/s"] = benchmark::Counter(done, benchmark::Counter::kIsRate);
}

// What a bm_batched run times: the peel with its options, or the forward
// projection, which makes the same sums.
enum class batched_step { peel, project };

// range(0) = width, range(1) = threads; each thread owns its rows and its
// scratch. An iteration times the solve alone: the rows are restored from
// the input before it and the threads started, and the clock starts when
// every thread is ready. The rows make some rings negative, so the two peels
// do different arithmetic. The table is built in geometry g.
void bm_batched(benchmark::State& state, const char* isa, peel_options options = peel_options(),
                geometry g = geometry::boundary, batched_step step = batched_step::peel) {
  const int n = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  if (!force_batched_isa(isa)) {
    state.SkipWithError("variant not supported here");
    return;
  }
  const int per_thread = rows_per_thread(n);
  const int rows = per_thread * threads;
  std::vector<double> table(ring_table_size(n));
  build_ring_table(table.data(), n, 0, 1, g);
  const std::vector<float> input = make_rows(rows, n);
  std::vector<float> data(input.size());
  std::vector<float*> pointers(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r)
    pointers[static_cast<std::size_t>(r)] =
        data.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(n);
  const std::size_t scratch_size =
      step == batched_step::project ? projection_scratch_size(n) : batch_scratch_size(n);
  std::vector<std::vector<double>> scratch(static_cast<std::size_t>(threads),
                                           std::vector<double>(scratch_size));
  // Processor time the threads got, summed: on a shared machine fewer
  // cores than threads may serve them.
  std::vector<double> busy(static_cast<std::size_t>(threads), 0.0);
  double took = 0.0;
  for (auto _ : state) {
    std::memcpy(data.data(), input.data(), sizeof(float) * input.size());
    std::atomic<int> ready{0};
    std::chrono::steady_clock::time_point start;
    const auto solve = [&](int t) {
      ready.fetch_add(1);
      while (ready.load() < threads) {
      }
      if (t == 0) start = std::chrono::steady_clock::now();
      const double from = thread_seconds();
      float* const* mine = pointers.data() + static_cast<std::size_t>(t * per_thread);
      double* own = scratch[static_cast<std::size_t>(t)].data();
      if (step == batched_step::project)
        project_rows_batched(mine, per_thread, n, table.data(), own);
      else
        invert_rows_batched(mine, per_thread, n, table.data(), own, options);
      busy[static_cast<std::size_t>(t)] += thread_seconds() - from;
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(solve, t);
    solve(0);
    for (auto& th : pool) th.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    took += seconds;
    benchmark::ClobberMemory();
  }
  set_rate(state, rows, n);
  const double rate = static_cast<double>(state.iterations()) * terms(rows, n) / took;
  double busy_total = 0.0;
  for (double b : busy) busy_total += b;
  state.counters["cores"] = busy_total / took;
  state.counters["of_ceiling"] = rate / ceiling_rate(widest_isa.c_str(), threads, 0.2);
  state.counters["of_ceiling_cpu"] =
      static_cast<double>(state.iterations()) * terms(rows, n) / busy_total /
      ceiling_rate_per_cpu_second(widest_isa.c_str(), 0.2);
}

void widths(benchmark::internal::Benchmark* b, int threads) {
  for (int n : {256, 1024, 2048, 4096}) b->Args({n, threads});
  b->ArgNames({"n", "threads"})->UseManualTime()->Unit(benchmark::kMillisecond);
}

// A 16-bit image of a disk and a ring about the boundary at 0.4 * cols, under
// a vertical envelope, with noise of about 2 % of the peak.
std::vector<std::uint32_t> make_axis_image(int cols, int rows) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> noise(-600, 600);
  const double axis = 0.4 * cols, radius = 0.3 * cols;
  std::vector<std::uint32_t> image(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    const double t = (r - 0.5 * rows) / (0.25 * rows);
    const double envelope = std::exp(-0.5 * t * t);
    for (int c = 0; c < cols; ++c) {
      const double x = c + 0.5 - axis;
      const double disk = x * x < radius * radius ? std::sqrt(radius * radius - x * x) : 0.0;
      const double ring = std::exp(-0.5 * ((std::fabs(x) - 0.8 * radius) / 8.0) *
                                   ((std::fabs(x) - 0.8 * radius) / 8.0));
      const double v = 2000.0 + envelope * (80.0 * disk + 20000.0 * ring) + noise(rng);
      image[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) +
            static_cast<std::size_t>(c)] = static_cast<std::uint32_t>(std::max(0.0, std::min(65535.0, v)));
    }
  }
  return image;
}

// The axis finder on a whole image, one thread; it must cost well under a
// tenth of inverting the same image.
void bm_find_axis(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<std::uint32_t> image = make_axis_image(n, n);
  for (auto _ : state) {
    const axis_finding f = find_axis(image_in{image.data(), sample_type::u32, n, n, 0});
    benchmark::DoNotOptimize(f.axis);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n * n);
}

// One library call per iteration on an n x n 16-bit image held in memory,
// 16-bit samples out, on one engine kept across calls (as a sequence of
// frames would be) with range(1) threads: against bm_batched with as many
// threads on halves of n / 2, the cost of everything around the kernel.
void bm_engine_call(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  settings s;
  s.threads = static_cast<int>(state.range(1));
  const std::vector<std::uint32_t> samples = make_axis_image(n, n);
  const std::vector<std::uint16_t> image(samples.begin(), samples.end());
  std::vector<std::uint16_t> out(image.size());
  engine e;
  const image_in in{image.data(), sample_type::u16, n, n, 0};
  const image_out to{out.data(), sample_type::u16, 0, 65535};
  for (auto _ : state) {
    const result r = e.invert(s, in, to);
    if (r.error) state.SkipWithError(r.error.message.c_str());
    benchmark::DoNotOptimize(out.data());
  }
  set_rate(state, 2 * n, n / 2);
}

// The noise propagation of the linear peel beside the peel itself, on one
// thread, rows as bm_batched's with variances of gain times the row. Items
// are ring-sum terms as for the peel: the propagation adds about as many
// (n + 1 per row more), so its rate compares directly.
struct noise_bench_rows {
  std::vector<float> input, data, sigma_data;
  std::vector<double> variance_data;
  std::vector<float*> rows, sigmas;
  std::vector<const double*> variances;
};

noise_bench_rows make_noise_bench_rows(int count, int n) {
  noise_bench_rows b;
  b.input = make_rows(count, n);
  b.data.resize(b.input.size());
  b.sigma_data.resize(b.input.size());
  b.variance_data.resize(b.input.size());
  for (std::size_t i = 0; i < b.input.size(); ++i)
    b.variance_data[i] = 2.5 * static_cast<double>(b.input[i]);
  const std::size_t width = static_cast<std::size_t>(n);
  for (int r = 0; r < count; ++r) {
    const std::size_t at = static_cast<std::size_t>(r) * width;
    b.rows.push_back(b.data.data() + at);
    b.sigmas.push_back(b.sigma_data.data() + at);
    b.variances.push_back(b.variance_data.data() + at);
  }
  return b;
}

std::vector<double> make_noise_table_for(int n) {
  std::vector<double> path(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  build_path_table(path.data(), n);
  std::vector<double> table(noise_table_size(n));
  std::vector<double> scratch(noise_build_scratch_size(n));
  build_noise_table(table.data(), n, path.data(), true, scratch.data());
  return table;
}

// range(0) = width.
void bm_propagate_noise(benchmark::State& state, const char* isa) {
  const int n = static_cast<int>(state.range(0));
  if (!force_noise_isa(isa)) {
    state.SkipWithError("variant not supported here");
    return;
  }
  const int rows = rows_per_thread(n);
  const std::vector<double> table = make_noise_table_for(n);
  noise_bench_rows b = make_noise_bench_rows(rows, n);
  std::vector<double> scratch(noise_scratch_size(n));
  for (auto _ : state) {
    propagate_noise_rows(b.variances.data(), b.sigmas.data(), rows, n, table.data(),
                         scratch.data());
    benchmark::DoNotOptimize(b.sigma_data.data());
    benchmark::ClobberMemory();
  }
  set_rate(state, rows, n);
}

// The linear peel and the propagation of its noise on the same rows, timed
// in alternation within each iteration so that a busy machine moves both;
// noise_over_peel is their ratio of summed processor times, which time
// spent waiting for a core leaves out (at most 1 is the goal: inversion
// with its uncertainty at most twice the inversion alone).
void bm_noise_against_peel(benchmark::State& state, const char* isa) {
  const int n = static_cast<int>(state.range(0));
  if (!force_batched_isa(isa) || !force_noise_isa(isa)) {
    state.SkipWithError("variant not supported here");
    return;
  }
  const int rows = rows_per_thread(n);
  std::vector<double> rings(ring_table_size(n));
  build_ring_table(rings.data(), n);
  const std::vector<double> table = make_noise_table_for(n);
  noise_bench_rows b = make_noise_bench_rows(rows, n);
  std::vector<double> peel_scratch(batch_scratch_size(n));
  std::vector<double> noise_scratch(noise_scratch_size(n));
  double peel = 0.0, noise = 0.0;
  for (auto _ : state) {
    // Both inputs freshly written, as the engine would have them: the
    // variances made from the row, then the row restored for the peel.
    for (std::size_t i = 0; i < b.input.size(); ++i)
      b.variance_data[i] = 2.5 * static_cast<double>(b.input[i]);
    std::memcpy(b.data.data(), b.input.data(), sizeof(float) * b.input.size());
    const auto start = std::chrono::steady_clock::now();
    const double t0 = thread_seconds();
    invert_rows_batched(b.rows.data(), rows, n, rings.data(), peel_scratch.data(),
                        peel_kind::linear);
    const double t1 = thread_seconds();
    propagate_noise_rows(b.variances.data(), b.sigmas.data(), rows, n, table.data(),
                         noise_scratch.data());
    const double t2 = thread_seconds();
    benchmark::DoNotOptimize(b.data.data());
    benchmark::DoNotOptimize(b.sigma_data.data());
    benchmark::ClobberMemory();
    peel += t1 - t0;
    noise += t2 - t1;
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  set_rate(state, 2 * rows, n);
  const double iterations = static_cast<double>(state.iterations());
  state.counters["peel_ms"] = 1e3 * peel / iterations;
  state.counters["noise_ms"] = 1e3 * noise / iterations;
  state.counters["noise_over_peel"] = noise / peel;
}

// One whole noise table of width range(0), built once per width: its parts
// on range(1) threads, each with its own scratch. The path table is built
// outside the clock.
void bm_build_noise_table(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  std::vector<double> path(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  build_path_table(path.data(), n);
  std::vector<double> table(noise_table_size(n));
  std::vector<std::vector<double>> scratch(static_cast<std::size_t>(threads),
                                           std::vector<double>(noise_build_scratch_size(n)));
  for (auto _ : state) {
    const auto build = [&](int part) {
      build_noise_table(table.data(), n, path.data(), true,
                        scratch[static_cast<std::size_t>(part)].data(), part, threads);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(build, t);
    build(0);
    for (auto& th : pool) th.join();
    benchmark::DoNotOptimize(table.data());
    benchmark::ClobberMemory();
  }
  // Items: the multiply-adds of the unit-column solves, about n^3 / 6.
  state.SetItemsProcessed(static_cast<int64_t>(static_cast<double>(state.iterations()) *
                                               static_cast<double>(n) * n * n / 6.0));
}

void noise_widths(benchmark::internal::Benchmark* b) {
  for (int n : {256, 1024, 2048}) b->Arg(n);
  b->ArgName("n")->Unit(benchmark::kMillisecond);
}

BENCHMARK(bm_ceiling)
    ->Arg(1)
    ->Arg(all_threads())
    ->ArgName("threads")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(bm_find_axis)->Arg(2048)->ArgName("n")->Unit(benchmark::kMillisecond);
BENCHMARK(bm_engine_call)->Args({2048, 1})->Args({2048, 2})->ArgNames({"n", "threads"})
    ->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bm_reference)->Arg(256)->Arg(1024)->Arg(2048)->Arg(4096)->ArgName("n")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_batched, avx512, "avx512")->Apply([](auto* b) { widths(b, 1); });
BENCHMARK_CAPTURE(bm_batched, avx512_all, "avx512")->Apply([](auto* b) { widths(b, all_threads()); });
// The linear peel beside the clipped one: it must cost the same. Compare
// with --benchmark_enable_random_interleaving, which alternates the two.
BENCHMARK_CAPTURE(bm_batched, avx512_linear, "avx512", peel_kind::linear)
    ->Apply([](auto* b) { widths(b, 1); });
// The centre geometry and the unsmoothed peel beside the default: only the
// table's values, or the last pass over the rows, differ, so each must cost
// what the default costs. The projection makes the same sums with a
// multiply and an add in place of the division at each column's end.
// Compare each with avx512 under --benchmark_enable_random_interleaving.
BENCHMARK_CAPTURE(bm_batched, avx512_centre, "avx512", peel_options(), geometry::centre)
    ->Apply([](auto* b) { widths(b, 1); });
BENCHMARK_CAPTURE(bm_batched, avx512_unsmoothed, "avx512",
                  peel_options(peel_kind::clipped, false))
    ->Apply([](auto* b) { widths(b, 1); });
BENCHMARK_CAPTURE(bm_batched, avx512_project, "avx512", peel_options(), geometry::boundary,
                  batched_step::project)
    ->Apply([](auto* b) { widths(b, 1); });
BENCHMARK_CAPTURE(bm_batched, avx2, "avx2")->Apply([](auto* b) { widths(b, 1); });
BENCHMARK_CAPTURE(bm_batched, generic, "generic")->Apply([](auto* b) { widths(b, 1); });

BENCHMARK_CAPTURE(bm_propagate_noise, avx512, "avx512")->Apply(noise_widths);
BENCHMARK_CAPTURE(bm_propagate_noise, avx2, "avx2")->Apply(noise_widths);
BENCHMARK_CAPTURE(bm_propagate_noise, generic, "generic")->Apply(noise_widths);
BENCHMARK_CAPTURE(bm_noise_against_peel, avx512, "avx512")
    ->Apply(noise_widths)
    ->UseManualTime();
BENCHMARK_CAPTURE(bm_noise_against_peel, avx2, "avx2")->Apply(noise_widths)->UseManualTime();
BENCHMARK(bm_build_noise_table)
    ->Args({256, 1})
    ->Args({1024, 1})
    ->Args({2048, 1})
    ->Args({4096, 1})
    ->Args({4096, all_threads()})
    ->ArgNames({"n", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvind

BENCHMARK_MAIN();
