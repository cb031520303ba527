#ifndef KORVIND_TESTS_SUPPORT_PGM_FIXTURE_H
#define KORVIND_TESTS_SUPPORT_PGM_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

namespace korvind {

// A raw PGM image: one byte per sample when maxval < 256, else two, MSB first.
inline std::string make_pgm(int cols, int rows, unsigned maxval,
                            const std::vector<std::uint32_t>& samples) {
  std::string out = "P5\n" + std::to_string(cols) + " " + std::to_string(rows) + "\n" +
                    std::to_string(maxval) + "\n";
  for (std::uint32_t s : samples) {
    if (maxval > 255) out += static_cast<char>(s >> 8);
    out += static_cast<char>(s & 0xff);
  }
  return out;
}

// count samples from 0 to maxval, the same for the same seed on every machine
// (a linear congruential generator of the C standard's kind).
inline std::vector<std::uint32_t> random_samples(std::size_t count, unsigned maxval,
                                                 std::uint32_t seed) {
  std::vector<std::uint32_t> out(count);
  std::uint32_t x = seed;
  for (std::uint32_t& s : out) {
    x = x * 1103515245u + 12345u;
    s = (x >> 8) % (maxval + 1);
  }
  return out;
}

// The samples of a raw PGM image as make_pgm lays them out; the header must
// match cols, rows and maxval exactly, else the result is empty.
inline std::vector<std::uint32_t> pgm_samples(const std::string& pgm, int cols, int rows,
                                              unsigned maxval) {
  const std::string header = "P5\n" + std::to_string(cols) + " " + std::to_string(rows) + "\n" +
                             std::to_string(maxval) + "\n";
  const size_t width = maxval > 255 ? 2 : 1;
  if (pgm.compare(0, header.size(), header) != 0 ||
      pgm.size() != header.size() + width * static_cast<size_t>(cols) * rows)
    return {};
  std::vector<std::uint32_t> out;
  for (size_t i = header.size(); i < pgm.size(); i += width) {
    std::uint32_t v = static_cast<unsigned char>(pgm[i]);
    if (width == 2) v = v << 8 | static_cast<unsigned char>(pgm[i + 1]);
    out.push_back(v);
  }
  return out;
}

}  // namespace korvind

#endif
