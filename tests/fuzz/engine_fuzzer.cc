// The fast engine against the reference solve on fuzzed half-rows, for every
// instruction-set variant this machine runs: the first differing bit aborts.
//
// Input layout: byte 0 picks the width, byte 1 the number of rows, byte 2
// how the rest is read as values (bit 0: 16-bit samples, as the program
// produces them, or raw float bits including negatives, infinities and NaN)
// and the peel (bit 1: clipped or linear).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "inversion/invert_half_row.h"
#include "inversion/invert_half_row_linear.h"
#include "inversion/invert_rows_batched.h"
#include "inversion/path_table.h"
#include "inversion/ring_table.h"

namespace {

constexpr int max_width = 160;
constexpr int max_rows = 19;
const char* const isa_names[] = {"generic", "avx2", "avx512"};

struct tables {
  std::vector<double> path;
  std::vector<double> ring;
};

const tables& tables_for(int n) {
  static std::map<int, tables> cache;
  auto found = cache.find(n);
  if (found != cache.end()) return found->second;
  tables& t = cache[n];
  t.path.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n) + 1);
  t.ring.resize(korvind::ring_table_size(n) + 1);
  korvind::build_path_table(t.path.data(), n);
  korvind::build_ring_table(t.ring.data(), n);
  return t;
}

float value_at(const std::uint8_t* data, std::size_t size, std::size_t i, bool raw_bits) {
  if (raw_bits) {
    std::uint32_t bits = 0;
    for (std::size_t b = 0; b < 4; ++b)
      bits = bits << 8 | (4 * i + b < size ? data[4 * i + b] : 0u);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    // Finite values beyond this can give ring values past float's range, whose
    // conversion back to float is undefined; no sample comes near it. (The
    // linear peel's rings stay within 2.33 times the largest |value|.)
    if (std::isfinite(v) && std::fabs(v) > 1e30f) v = std::copysign(1e30f, v);
    return v;
  }
  const std::uint32_t s =
      (2 * i < size ? data[2 * i] : 0u) << 8 | (2 * i + 1 < size ? data[2 * i + 1] : 0u);
  return static_cast<float>(s);
}

// Equal bits, or both NaN: a NaN's sign and payload depend on the operand
// order the vector unit picks, and every NaN becomes the sample 0.
bool same(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int n = data[0] % (max_width + 1);
  const int count = 1 + data[1] % max_rows;
  const bool raw_bits = data[2] & 1;
  const korvind::peel_kind peel =
      data[2] & 2 ? korvind::peel_kind::linear : korvind::peel_kind::clipped;
  const auto reference = peel == korvind::peel_kind::linear ? korvind::invert_half_row_linear
                                                           : korvind::invert_half_row;
  data += 3;
  size -= 3;

  const std::size_t width = static_cast<std::size_t>(n);
  std::vector<float> input(width * static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = value_at(data, size, i, raw_bits);

  const tables& t = tables_for(n);
  std::vector<float> expected = input;
  std::vector<double> reference_scratch(width);
  for (int r = 0; r < count; ++r)
    reference(expected.data() + static_cast<std::size_t>(r) * width, n, t.path.data(),
              reference_scratch.data());

  const std::string start = korvind::batched_isa_name();
  std::vector<double> scratch(korvind::batch_scratch_size(n) + 1);
  for (const char* isa : isa_names) {
    if (!korvind::force_batched_isa(isa)) continue;
    std::vector<float> got = input;
    std::vector<float*> rows;
    for (int r = 0; r < count; ++r) rows.push_back(got.data() + static_cast<std::size_t>(r) * width);
    korvind::invert_rows_batched(rows.data(), count, n, t.ring.data(), scratch.data(), peel);
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (!same(got[i], expected[i])) {
        std::fprintf(stderr, "%s, %s peel: width %d, row %zu, column %zu: fast %a, reference %a\n",
                     isa, peel == korvind::peel_kind::linear ? "linear" : "clipped", n, i / width,
                     i % width, static_cast<double>(got[i]), static_cast<double>(expected[i]));
        std::abort();
      }
    }
  }
  korvind::force_batched_isa(start.c_str());
  return 0;
}
