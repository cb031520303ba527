// Feeds bytes to the image reader as an input that cannot seek, as a pipe
// is: NPY arrays (and whatever else the first bytes name) must be read or
// refused with a reason, never crash (image_reading.h checks the rest).
//
// An input that begins with '#' is instead a recipe for NPY arrays that are
// written here, maybe cut short, and read back: every image read must be
// the one written, bit for bit, and a cut stream must end with a reason.
// Recipe, after the '#': the array count, then per array the dtype, flags
// (bit 0 big-endian, 1 Fortran order, 2 three dimensions, 3-4 version, 5 '='
// for this machine's order), cols, rows and frames; then where to cut
// (bit 0 set: cut at (byte >> 1) / 128 of the stream), the window and the
// row padding; then the bytes the samples are taken from, over and over.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/fuzz/byte_stream.h"
#include "tests/fuzz/image_reading.h"
#include "tests/support/npy_fixture.h"

namespace {

constexpr std::size_t max_image_bytes = std::size_t{1} << 22;

void read_raw(const std::uint8_t* data, std::size_t size) {
  std::FILE* in = korvind::open_byte_stream(data, size);
  korvind::read_images_checked(in, 3, 0, max_image_bytes, 64);
  std::fclose(in);
}

struct recipe {
  const std::uint8_t* p;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t next() { return at < size ? p[at++] : 0; }
};

void round_trip(const std::uint8_t* data, std::size_t size) {
  recipe r{data, size};
  static const char* kinds[] = {"u1", "u2", "u4", "f4", "f8"};
  static const std::size_t sizes[] = {1, 2, 4, 4, 8};
  constexpr bool host_little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  struct array_plan {
    int kind, flags, cols, rows, frames;
  };
  std::vector<array_plan> plans(1 + r.next() % 3);
  for (array_plan& a : plans) {
    a.kind = r.next() % 5;
    a.flags = r.next();
    a.cols = r.next() % 18;
    a.rows = r.next() % 18;
    a.frames = 1 + r.next() % 4;
    if (a.flags & 4) {
      // Stacks in Fortran order and of empty frames are refused, not read.
      a.flags &= ~2;
      a.cols += a.cols == 0;
      a.rows += a.rows == 0;
    }
  }
  const std::uint8_t cut = r.next();
  const int window = 1 + r.next() % 5;
  const std::size_t pad = r.next() % 9;
  const std::uint8_t* pool = data + r.at;
  const std::size_t pool_size = size - std::min(size, r.at);
  std::size_t drawn = 0;
  auto sample_bytes = [&](std::size_t n) {
    std::string out(n, '\0');
    for (char& c : out) c = pool_size ? static_cast<char>(pool[drawn++ % pool_size]) : '\0';
    return out;
  };

  std::string stream;
  std::vector<std::string> expected;
  // Where each array ends in the stream, and the images up to there.
  std::vector<std::pair<std::size_t, std::size_t>> ends;
  for (const array_plan& a : plans) {
    const std::size_t s = sizes[a.kind];
    const bool three = (a.flags & 4) != 0, fortran = (a.flags & 2) != 0;
    const bool native = (a.flags & 32) != 0 && s > 1;
    const bool big = native ? !host_little : (a.flags & 1) != 0;
    const char* order = s == 1 ? "|" : native ? "=" : big ? ">" : "<";
    const std::string descr = order + std::string(kinds[a.kind]);
    const int frames = three ? a.frames : 1;
    std::string stored;
    for (int k = 0; k < frames; ++k) {
      expected.push_back(sample_bytes(static_cast<std::size_t>(a.cols * a.rows) * s));
      stored +=
          fortran ? korvind::column_major(expected.back(), a.rows, a.cols, s) : expected.back();
    }
    if (big == host_little) stored = korvind::swapped(stored, s);
    const std::string shape = "(" + (three ? std::to_string(a.frames) + ", " : "") +
                              std::to_string(a.rows) + ", " + std::to_string(a.cols) + ")";
    stream += korvind::make_npy(descr, shape, fortran, stored, 1 + (a.flags >> 3 & 3) % 3);
    ends.push_back({stream.size(), expected.size()});
  }
  const bool cutting = (cut & 1) != 0;
  if (cutting) stream.resize(stream.size() * (cut >> 1) / 128);

  std::FILE* in = korvind::open_byte_stream(reinterpret_cast<const std::uint8_t*>(stream.data()),
                                            stream.size());
  const korvind::images_read got =
      korvind::read_images_checked(in, window, pad, max_image_bytes, 1000);
  std::fclose(in);
  if (got.capped || got.images.size() > expected.size()) std::abort();
  for (std::size_t k = 0; k < got.images.size(); ++k)
    if (got.images[k] != expected[k]) std::abort();  // a wrong image: never
  if (!cutting && (!got.why.empty() || got.images.size() != expected.size())) std::abort();
  // Cut between two arrays, a stream has nothing to tell it from a shorter
  // one; cut anywhere else, it must end with a reason.
  const std::pair<std::size_t, std::size_t> here(stream.size(), got.images.size());
  if (cutting && got.why.empty() && std::find(ends.begin(), ends.end(), here) == ends.end())
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0 && data[0] == '#') {
    round_trip(data + 1, size - 1);
  } else {
    read_raw(data, size);
  }
  return 0;
}
