/*
 * Turns timed runs of the ceiling loop into terms per second. Both rate functions first have
 * ceiling_rounds calibrate a round count on one thread, then time a separate run of that length:
 * one by the steady clock across several threads, the other by the calling thread's processor
 * time. Loop totals end in the volatile sink, so the compiler must keep the work.
 */
#include "bench/ceiling.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "bench/ceiling_variants.h"

namespace korvind {

namespace {

const ceiling_variant& variant_named(const char* isa) {
#if KORVIND_X86
  if (std::strcmp(isa, "avx512") == 0) return ceiling_avx512;
  if (std::strcmp(isa, "avx2") == 0) return ceiling_avx2;
#endif
  (void)isa;
  // Any other name lands here, "avx2" included when KORVIND_X86 is off.
  return ceiling_generic;
}

// Factors just below 1, for the widest vector: the sums grow by about their
// vector each round and stay far from overflow and subnormals in any run.
alignas(64) volatile double factors[8] = {0.999, 0.999, 0.999, 0.999,
                                          0.999, 0.999, 0.999, 0.999};
volatile double sink = 0.0;

using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point start) {
  return std::chrono::duration<double>(steady::now() - start).count();
}

}  // namespace

long ceiling_rounds(const char* isa, double seconds) {
  const ceiling_variant& v = variant_named(isa);
  // Quadruples until a run exceeds 10 ms, then scales linearly: 16384 rounds in 0.02 s, with
  // seconds 0.5, give 409601.
  for (long rounds = 1 << 12;; rounds *= 4) {
    const steady::time_point start = steady::now();
    sink = v.loop(rounds, factors);
    const double took = seconds_since(start);
    if (took > 0.01) return static_cast<long>(static_cast<double>(rounds) * seconds / took) + 1;
  }
}

double run_ceiling(const char* isa, int threads, long rounds) {
  const ceiling_variant& v = variant_named(isa);
  std::vector<double> totals(static_cast<std::size_t>(threads));
  std::vector<std::thread> pool;
  // The calling thread does share 0, so threads must be at least 1. Each worker writes only its
  // own element, read after the joins.
  for (int t = 1; t < threads; ++t)
    pool.emplace_back([&, t] { totals[static_cast<std::size_t>(t)] = v.loop(rounds, factors); });
  totals[0] = v.loop(rounds, factors);
  for (std::thread& th : pool) th.join();
  for (double total : totals) sink = total;
  return static_cast<double>(threads) * static_cast<double>(rounds) * v.terms_per_round;
}

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double ceiling_rate_per_cpu_second(const char* isa, double seconds) {
  const ceiling_variant& v = variant_named(isa);
  const long rounds = ceiling_rounds(isa, seconds);
  const double from = thread_seconds();
  sink = v.loop(rounds, factors);
  return static_cast<double>(rounds) * v.terms_per_round / (thread_seconds() - from);
}

double ceiling_rate(const char* isa, int threads, double seconds) {
  const long rounds = ceiling_rounds(isa, seconds);
  const steady::time_point start = steady::now();
  // Returns after the joins, so the time includes starting the threads and waiting for the
  // slowest.
  const double terms = run_ceiling(isa, threads, rounds);
  return terms / seconds_since(start);
}

}  // namespace korvind
