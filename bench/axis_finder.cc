// axis_finder: the library's axis finder as a program, for
// bench/axis_accuracy.sh. Reads one image, a raw PGM (8 or 16 bits) or a
// numpy .npy array of 2 dimensions (float64, float32, uint8, uint16 or
// uint32, little-endian, C order), finds its vertical mirror axis (or with
// -rows its horizontal mirror line) and prints one line:
//   AXIS CENTRE CONFIDENCE DOUBTFUL ASYMMETRY
// (edge coordinates; DOUBTFUL 0 or 1), or "refused: <why>". Exit status 0
// either way; 1 when the file cannot be read.
//
//   axis_finder [-rows] FILE
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "axis/find_axis.h"
#include "korvind/korvind.h"

namespace korvind {
namespace {

struct loaded {
  std::vector<unsigned char> bytes;  // the samples, in the file's order
  image_in image;
  std::string why;  // why it could not be read
};

// "P5 cols rows maxval" and one whitespace, then big-endian samples.
bool read_pgm(const std::string& file, loaded* out) {
  unsigned cols = 0, rows = 0, maxval = 0;
  int used = 0;
  if (std::sscanf(file.c_str(), "P5 %u %u %u%n", &cols, &rows, &maxval, &used) != 3 ||
      maxval == 0 || maxval > 65535) {
    out->why = "not a raw PGM";
    return false;
  }
  const std::size_t width = maxval > 255 ? 2 : 1;
  const std::size_t count = static_cast<std::size_t>(cols) * rows;
  const std::size_t start = static_cast<std::size_t>(used) + 1;
  if (file.size() < start + count * width) {
    out->why = "the PGM ends early";
    return false;
  }
  out->bytes.resize(count * width);
  for (std::size_t i = 0; i < count; ++i) {
    if (width == 1) {
      out->bytes[i] = static_cast<unsigned char>(file[start + i]);
    } else {
      const auto high = static_cast<unsigned char>(file[start + 2 * i]);
      const auto low = static_cast<unsigned char>(file[start + 2 * i + 1]);
      const std::uint16_t sample = static_cast<std::uint16_t>(high << 8 | low);
      std::memcpy(&out->bytes[2 * i], &sample, 2);
    }
  }
  out->image = image_in{out->bytes.data(), width == 1 ? sample_type::u8 : sample_type::u16,
                        static_cast<int>(cols), static_cast<int>(rows), 0};
  return true;
}

// Version 1 to 3 headers; the host is taken to be little-endian.
bool read_npy(const std::string& file, loaded* out) {
  if (file.size() < 12 || file.compare(1, 5, "NUMPY") != 0) {
    out->why = "not a .npy file";
    return false;
  }
  const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(file[i])); };
  const bool long_header = file[6] != 1;
  const std::size_t header_size =
      long_header ? byte(8) | byte(9) << 8 | byte(10) << 16 | byte(11) << 24 : byte(8) | byte(9) << 8;
  const std::size_t start = (long_header ? 12 : 10) + header_size;
  const std::string header = file.substr(0, start);
  struct kind {
    const char* descr;
    sample_type type;
  };
  const kind kinds[] = {{"'<f8'", sample_type::f64}, {"'<f4'", sample_type::f32},
                        {"'|u1'", sample_type::u8},  {"'<u2'", sample_type::u16},
                        {"'<u4'", sample_type::u32}};
  const kind* found = nullptr;
  for (const kind& k : kinds)
    if (header.find(k.descr) != std::string::npos) found = &k;
  int rows = 0, cols = 0;
  const std::size_t shape = header.find("'shape': (");
  if (found == nullptr || header.find("'fortran_order': False") == std::string::npos ||
      shape == std::string::npos ||
      std::sscanf(header.c_str() + shape + 10, "%d, %d)", &rows, &cols) != 2) {
    out->why = "not a 2-D little-endian C-order array of a type the finder takes";
    return false;
  }
  const std::size_t size = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) *
                           sample_size(found->type);
  if (file.size() < start + size) {
    out->why = "the array ends early";
    return false;
  }
  out->bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(start),
                    file.begin() + static_cast<std::ptrdiff_t>(start + size));
  out->image = image_in{out->bytes.data(), found->type, cols, rows, 0};
  return true;
}

int run(int argc, char** argv) {
  bool rows = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-rows") == 0)
      rows = true;
    else
      path = argv[i];
  }
  if (path == nullptr) {
    std::fprintf(stderr, "usage: axis_finder [-rows] FILE\n");
    return 1;
  }
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  loaded image;
  const bool ok = !file.empty() && file[0] == 'P' ? read_pgm(file, &image) : read_npy(file, &image);
  if (!ok) {
    std::fprintf(stderr, "axis_finder: %s: %s\n", path, image.why.c_str());
    return 1;
  }
  const axis_finding f = rows ? find_mirror_row(image.image) : find_axis(image.image);
  if (!f.found)
    std::printf("refused: %s\n", f.why.c_str());
  else
    std::printf("%.1f %.3f %.3f %d %.4f\n", f.axis, f.centre, f.confidence, f.doubtful ? 1 : 0,
                f.asymmetry);
  return 0;
}

}  // namespace
}  // namespace korvind

int main(int argc, char** argv) { return korvind::run(argc, argv); }
