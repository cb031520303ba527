// Feeds bytes to the image reader as a file that can seek, through libtiff
// reading from memory: TIFF (and whatever else the first bytes name) must be
// read or refused with a reason, never crash (image_reading.h checks the
// rest).
//
// An input that begins with '#' is instead a recipe for a TIFF that libtiff
// writes here, maybe cut short, and that is read back: every page read must
// be the one written, bit for bit; a file read without a reason must give
// every page. Recipe, after the '#': the file (bit 0 big-endian, bit 1
// BigTIFF), the page count, then per page the sample type, the compression,
// flags (bit 0 predictor, bit 1 tiles, bit 2 tiles of 32), cols, rows and
// rows per strip; then where to cut (bit 0 set: at (byte >> 1) / 128 of
// the file), the window and the row padding; then the bytes the samples are
// taken from, over and over.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fuzz/byte_stream.h"
#include "tests/fuzz/image_reading.h"
#include "tests/support/tiff_fixture.h"

namespace {

constexpr std::size_t max_image_bytes = std::size_t{1} << 24;

korvind::images_read read_bytes(const std::uint8_t* data, std::size_t size, int window,
                                 std::size_t pad) {
  std::FILE* in = korvind::open_seekable_bytes(data, size);
  korvind::images_read got = korvind::read_images_checked(in, window, pad, max_image_bytes, 64);
  std::fclose(in);
  return got;
}

struct recipe {
  const std::uint8_t* p;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t next() { return at < size ? p[at++] : 0; }
};

void round_trip(const std::uint8_t* data, std::size_t size) {
  recipe r{data, size};
  struct kind {
    std::uint16_t bits, format;
  };
  static const kind kinds[] = {{8, SAMPLEFORMAT_UINT},
                               {16, SAMPLEFORMAT_UINT},
                               {32, SAMPLEFORMAT_UINT},
                               {32, SAMPLEFORMAT_IEEEFP},
                               {64, SAMPLEFORMAT_IEEEFP}};
  static const std::uint16_t compressions[] = {COMPRESSION_NONE, COMPRESSION_LZW,
                                               COMPRESSION_ADOBE_DEFLATE, COMPRESSION_PACKBITS,
                                               COMPRESSION_ZSTD, COMPRESSION_LZMA};
  const std::uint8_t file = r.next();
  const bool big = (file & 1) != 0;
  const std::string mode = std::string(big ? "b" : "l") + ((file & 2) ? "8" : "");
  std::vector<korvind::tiff_page_spec> pages(1 + r.next() % 3);
  for (korvind::tiff_page_spec& p : pages) {
    const kind k = kinds[r.next() % 5];
    p.bits = k.bits;
    p.sample_format = k.format;
    p.compression = compressions[r.next() % 6];
    const std::uint8_t flags = r.next();
    p.cols = 1 + r.next() % 40;
    p.rows = 1 + r.next() % 40;
    p.rows_per_strip = 1 + r.next() % p.rows;
    if (flags & 2) p.tile = flags & 4 ? 32 : 16;
    // libtiff 4.5.0 writes big-endian floating-point-predictor files wrongly,
    // and PackBits and no compression take no predictor.
    const bool float_samples = k.format == SAMPLEFORMAT_IEEEFP;
    if ((flags & 1) && p.compression != COMPRESSION_NONE && p.compression != COMPRESSION_PACKBITS &&
        !(float_samples && big))
      p.predictor = float_samples ? 3 : 2;
  }
  const std::uint8_t cut = r.next();
  const int window = 1 + r.next() % 5;
  const std::size_t pad = r.next() % 9;
  const std::uint8_t* pool = data + r.at;
  const std::size_t pool_size = size - std::min(size, r.at);
  std::size_t drawn = 0;
  for (korvind::tiff_page_spec& p : pages) {
    p.data.resize(static_cast<std::size_t>(p.cols * p.rows) * p.bits / 8);
    for (char& c : p.data) c = pool_size ? static_cast<char>(pool[drawn++ % pool_size]) : '\0';
  }

  std::string file_bytes;
  if (!korvind::write_tiff_bytes(mode, pages, &file_bytes).empty()) return;
  const bool cutting = (cut & 1) != 0;
  if (cutting) file_bytes.resize(file_bytes.size() * (cut >> 1) / 128);

  const auto* written = reinterpret_cast<const std::uint8_t*>(file_bytes.data());
  const korvind::images_read got = read_bytes(written, file_bytes.size(), window, pad);
  if (got.capped || got.images.size() > pages.size()) std::abort();
  for (std::size_t k = 0; k < got.images.size(); ++k)
    if (got.images[k] != pages[k].data) std::abort();  // a wrong image: never
  if (got.why.empty() && got.images.size() != pages.size()) std::abort();
  if (!cutting && !got.why.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0 && data[0] == '#') {
    round_trip(data + 1, size - 1);
  } else {
    read_bytes(data, size, 3, 0);
  }
  return 0;
}
