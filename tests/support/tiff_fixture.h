#ifndef KORVIND_TESTS_SUPPORT_TIFF_FIXTURE_H
#define KORVIND_TESTS_SUPPORT_TIFF_FIXTURE_H

// TIFF files written by libtiff itself, for the reader's tests and fuzzer.

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

namespace korvind {

struct tiff_page_spec {
  int cols = 5;
  int rows = 3;
  std::uint16_t bits = 16;
  std::uint16_t sample_format = SAMPLEFORMAT_UINT;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t predictor = 1;  // 1 none, 2 horizontal, 3 floating point
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::uint16_t samples_per_pixel = 1;
  int tile = 0;            // tile width and length (a multiple of 16), 0 for strips
  int rows_per_strip = 2;  // strips only
  std::string data;        // rows * cols * samples of bits/8 bytes, this machine's order
};

// libtiff's first error while a fixture is written.
inline std::string& tiff_fixture_error() {
  static std::string said;
  return said;
}

// While a fixture is written, libtiff's errors are kept and its warnings
// dropped; then its own handlers (which write to stderr) are back, so that a
// test of the reader's silence sees them if the reader lets them through.
struct tiff_fixture_handlers {
  TIFFErrorHandler error;
  TIFFErrorHandler warning;
  tiff_fixture_handlers() {
    tiff_fixture_error().clear();
    error = TIFFSetErrorHandler([](const char*, const char* fmt, va_list ap) {
      char line[512];
      std::vsnprintf(line, sizeof line, fmt, ap);
      if (tiff_fixture_error().empty()) tiff_fixture_error() = line;
    });
    warning = TIFFSetWarningHandler(nullptr);
  }
  ~tiff_fixture_handlers() {
    TIFFSetErrorHandler(error);
    TIFFSetWarningHandler(warning);
  }
  tiff_fixture_handlers(const tiff_fixture_handlers&) = delete;
  tiff_fixture_handlers& operator=(const tiff_fixture_handlers&) = delete;
};

// Writes the pages into tif, which it closes. On failure returns libtiff's
// reason, else "".
inline std::string write_tiff_pages(TIFF* tif, const std::vector<tiff_page_spec>& pages);

// Writes the pages to path; mode adds to "w" libtiff's letters: "b" big-endian,
// "l" little-endian, "8" BigTIFF. On failure returns libtiff's reason, else "".
inline std::string write_tiff(const std::string& path, const std::string& mode,
                              const std::vector<tiff_page_spec>& pages) {
  const tiff_fixture_handlers quiet;
  TIFF* tif = TIFFOpen(path.c_str(), ("w" + mode).c_str());
  if (tif == nullptr) return "cannot open " + path + ": " + tiff_fixture_error();
  return write_tiff_pages(tif, pages);
}

// The same, into memory: *bytes holds the file.
struct tiff_memory {
  std::string* bytes;
  std::size_t at;
};

inline std::string write_tiff_bytes(const std::string& mode,
                                    const std::vector<tiff_page_spec>& pages, std::string* bytes) {
  const tiff_fixture_handlers quiet;
  bytes->clear();
  static tiff_memory memory;
  memory = tiff_memory{bytes, 0};
  TIFF* tif = TIFFClientOpen(
      "memory", ("w" + mode).c_str(), &memory,
      [](thandle_t h, void* buffer, tmsize_t size) -> tmsize_t {
        auto* m = static_cast<tiff_memory*>(h);
        const std::size_t left = m->bytes->size() - std::min(m->at, m->bytes->size());
        const std::size_t n = std::min(static_cast<std::size_t>(size), left);
        std::copy_n(m->bytes->data() + m->at, n, static_cast<char*>(buffer));
        m->at += n;
        return static_cast<tmsize_t>(n);
      },
      [](thandle_t h, void* buffer, tmsize_t size) -> tmsize_t {
        auto* m = static_cast<tiff_memory*>(h);
        const std::size_t n = static_cast<std::size_t>(size);
        if (m->bytes->size() < m->at + n) m->bytes->resize(m->at + n);
        std::copy_n(static_cast<const char*>(buffer), n, &(*m->bytes)[m->at]);
        m->at += n;
        return size;
      },
      [](thandle_t h, toff_t offset, int whence) -> toff_t {
        auto* m = static_cast<tiff_memory*>(h);
        if (whence == SEEK_SET) m->at = static_cast<std::size_t>(offset);
        if (whence == SEEK_CUR) m->at += static_cast<std::size_t>(offset);
        if (whence == SEEK_END) m->at = m->bytes->size() + static_cast<std::size_t>(offset);
        return m->at;
      },
      [](thandle_t) { return 0; },
      [](thandle_t h) -> toff_t { return static_cast<tiff_memory*>(h)->bytes->size(); },
      [](thandle_t, void**, toff_t*) { return 0; }, [](thandle_t, void*, toff_t) {});
  if (tif == nullptr) return "cannot open a TIFF in memory: " + tiff_fixture_error();
  return write_tiff_pages(tif, pages);
}

inline std::string write_tiff_pages(TIFF* tif, const std::vector<tiff_page_spec>& pages) {
  std::string& said = tiff_fixture_error();
  for (const tiff_page_spec& p : pages) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(p.cols));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(p.rows));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples_per_pixel);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, p.sample_format);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    if (p.predictor != 1) TIFFSetField(tif, TIFFTAG_PREDICTOR, p.predictor);
    // LZMA's default preset takes a large dictionary for each page: slow, for
    // images this small, and no different to read.
    if (p.compression == COMPRESSION_LZMA) TIFFSetField(tif, TIFFTAG_LZMAPRESET, 0);
    if (p.photometric == PHOTOMETRIC_PALETTE) {
      std::vector<std::uint16_t> map(std::size_t{1} << p.bits, 0);
      TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    if (pages.size() > 1) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    const std::size_t row_bytes =
        static_cast<std::size_t>(p.cols) * p.samples_per_pixel * p.bits / 8;
    std::vector<unsigned char> data(p.data.begin(), p.data.end());
    if (p.tile > 0) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(p.tile));
      TIFFSetField(tif, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(p.tile));
      const std::size_t pixel = std::size_t{p.samples_per_pixel} * p.bits / 8;
      const std::size_t tile_row = static_cast<std::size_t>(p.tile) * pixel;
      std::vector<unsigned char> tile(tile_row * static_cast<std::size_t>(p.tile));
      for (int y = 0; y < p.rows; y += p.tile)
        for (int x = 0; x < p.cols; x += p.tile) {
          std::fill(tile.begin(), tile.end(), 0);
          const std::size_t used = static_cast<std::size_t>(std::min(p.tile, p.cols - x)) * pixel;
          for (int r = 0; r < p.tile && y + r < p.rows; ++r)
            std::copy_n(data.data() + static_cast<std::size_t>(y + r) * row_bytes +
                            pixel * static_cast<std::size_t>(x),
                        used, tile.data() + static_cast<std::size_t>(r) * tile_row);
          const std::uint32_t index = TIFFComputeTile(tif, static_cast<std::uint32_t>(x),
                                                      static_cast<std::uint32_t>(y), 0, 0);
          const auto size = static_cast<tmsize_t>(tile.size());
          if (TIFFWriteEncodedTile(tif, index, tile.data(), size) < 0) {
            TIFFClose(tif);
            return "cannot write a tile: " + said;
          }
        }
    } else {
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(p.rows_per_strip));
      for (int r = 0; r < p.rows; ++r)
        if (TIFFWriteScanline(tif, data.data() + static_cast<std::size_t>(r) * row_bytes,
                              static_cast<std::uint32_t>(r), 0) < 0) {
          TIFFClose(tif);
          return "cannot write a row: " + said;
        }
    }
    if (!TIFFWriteDirectory(tif)) {
      TIFFClose(tif);
      return "cannot write a directory: " + said;
    }
  }
  TIFFClose(tif);
  return said;
}

// A classic little-endian TIFF of 8-bit gray pages, one strip each, laid out
// as ImageJ lays out its stacks: every directory first, then every page's
// samples. pages holds each page's cols, rows and samples.
struct tiny_page {
  std::uint32_t cols;
  std::uint32_t rows;
  std::string samples;
};

inline std::string tiff_directories_first(const std::vector<tiny_page>& pages) {
  constexpr std::uint32_t entries = 9;
  constexpr std::uint32_t ifd_size = 2 + entries * 12 + 4;
  std::string out = "II*";
  out += '\0';
  auto u16 = [&](std::uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8 & 0xff);
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xffff);
    u16(v >> 16);
  };
  u32(8);
  std::uint32_t data_at = 8 + ifd_size * static_cast<std::uint32_t>(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const tiny_page& p = pages[i];
    auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t value) {
      u16(tag);
      u16(type);
      u32(1);
      if (type == 3) {
        u16(value);
        u16(0);
      } else {
        u32(value);
      }
    };
    u16(entries);
    entry(256, 4, p.cols);
    entry(257, 4, p.rows);
    entry(258, 3, 8);
    entry(259, 3, 1);
    entry(262, 3, 1);
    entry(273, 4, data_at);
    entry(277, 3, 1);
    entry(278, 4, p.rows);
    entry(279, 4, static_cast<std::uint32_t>(p.samples.size()));
    const bool last = i + 1 == pages.size();
    u32(last ? 0 : 8 + ifd_size * static_cast<std::uint32_t>(i + 1));
    data_at += static_cast<std::uint32_t>(p.samples.size());
  }
  for (const tiny_page& p : pages) out += p.samples;
  return out;
}

}  // namespace korvind

#endif
