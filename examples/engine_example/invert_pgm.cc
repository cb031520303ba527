// Inverts a raw PGM image ("P5", maxval up to 65535) with the korvind engine
// library, in memory, and writes the result as a raw PGM image of the same
// size and maxval: what `korvind [-axis N]` writes for the same image.
//   invert_pgm [axis] < in.pgm > out.pgm
#include <korvind/korvind.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

bool read_header(std::FILE* in, int* cols, int* rows, unsigned* maxval) {
  return std::fscanf(in, "P5 %d %d %u", cols, rows, maxval) == 3 && std::fgetc(in) != EOF &&
         *cols >= 0 && *rows >= 0 && *maxval >= 1 && *maxval <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
  korvind::settings settings;
  if (argc > 1) settings.axis = std::atoi(argv[1]);
  int cols = 0, rows = 0;
  unsigned maxval = 0;
  if (!read_header(stdin, &cols, &rows, &maxval)) {
    std::fprintf(stderr, "invert_pgm: not a raw PGM image\n");
    return 1;
  }
  const std::size_t count = static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows);
  const std::size_t width = maxval > 255 ? 2 : 1;
  std::vector<unsigned char> bytes(count * width);
  if (std::fread(bytes.data(), 1, bytes.size(), stdin) != bytes.size()) {
    std::fprintf(stderr, "invert_pgm: the image ends early\n");
    return 1;
  }
  std::vector<std::uint16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i)
    samples[i] = static_cast<std::uint16_t>(width == 2 ? bytes[2 * i] << 8 | bytes[2 * i + 1]
                                                       : bytes[i]);

  korvind::engine engine;
  std::vector<std::uint16_t> out(count);
  const korvind::image_in in{samples.data(), korvind::sample_type::u16, cols, rows, 0};
  korvind::image_out to{out.data(), korvind::sample_type::u16, 0, maxval};
  korvind::call_hooks hooks;
  hooks.on_note = [](const korvind::note& n) {
    std::fprintf(stderr, "invert_pgm: %s\n", n.message.c_str());
  };
  const korvind::result r = engine.invert(settings, in, to, hooks);
  if (r.error) {
    std::fprintf(stderr, "invert_pgm: %s\n", r.error.message.c_str());
    return 1;
  }

  std::printf("P5\n%d %d\n%u\n", cols, rows, maxval);
  for (std::size_t i = 0; i < count; ++i) {
    if (width == 2) std::putchar(out[i] >> 8);
    std::putchar(out[i] & 0xff);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
