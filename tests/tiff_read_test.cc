// The TIFF reader through the one interface the command line uses, on files
// libtiff writes in the test: every type, byte order, classic and BigTIFF,
// strips and tiles, every lossless compression, many pages, against the same
// image as PGM; every refusal with its reason; files cut short; and libtiff
// saying nothing on standard error.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imagelib/image_read.h"
#include "tests/support/pgm_fixture.h"
#include "tests/support/tiff_fixture.h"

namespace korvind {
namespace {

// Each test or table row needs a name of its own, because files of the same name overwrite each
// other.
std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "tiff_read_" + name;
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put_file(const std::string& path, const std::string& bytes) {
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes it, so
  // the file is complete when the function returns.
  std::ofstream(path, std::ios::binary) << bytes;
}

// The same generator as random_samples, so a seed gives the same bytes on every machine. It takes
// bits 16 to 23 of the state, as the low bits of such a generator repeat after short periods.
std::string random_bytes(std::size_t count, std::uint32_t seed) {
  std::string out(count, '\0');
  std::uint32_t x = seed;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return out;
}

// What one pass over a stream gave. A header is added once it is accepted, and its image follows
// even when its rows break off partway, so both vectors have the same length at the end. A refused
// header adds to neither. An empty why means that the stream ended without a refusal.
struct read_result {
  std::vector<image_header> headers;
  std::vector<std::string> images;
  std::string why;
};

// Every image, a window of rows at a time, as the command line reads them.
read_result read_all(std::FILE* in, int window = 3) {
  read_result got;
  image_reader reader;
  reader.in = in;
  // Ends in one of three ways: a header is refused, a row cannot be read, or another_image finds
  // nothing more. Only the last leaves why empty.
  for (;;) {
    image_header h;
    if (!read_image_header(&reader, &h, &got.why)) return got;
    got.headers.push_back(h);
    const std::size_t row_bytes = static_cast<std::size_t>(h.cols) * sample_size(h.type);
    // Words of 64 bits keep the buffer aligned for every sample type up to f64. The size is
    // rounded up to whole words, with one to spare: 5 columns of u16 and a window of 3 take 30
    // bytes, so 4 words plus 1.
    std::vector<std::uint64_t> memory((row_bytes * static_cast<std::size_t>(window) + 7) / 8 + 1);
    std::string image;
    for (int top = 0; top < h.rows; top += window) {
      // The last window may be shorter: 9 rows read 4 at a time come as 4, 4 and 1.
      const int n = std::min(window, h.rows - top);
      const int done = read_image_rows(&reader, memory.data(),
                                       static_cast<std::ptrdiff_t>(row_bytes), n, &got.why);
      image.append(reinterpret_cast<const char*>(memory.data()),
                   row_bytes * static_cast<std::size_t>(done));
      // Fewer rows than asked for means a failure. The rows before it are kept, and the reason
      // gets the number of the failing row counted from 1: with top 3 and one row done, that is
      // row 5.
      if (done < n) {
        got.images.push_back(image);
        got.why = "row " + std::to_string(top + done + 1) + ": " + got.why;
        return got;
      }
    }
    got.images.push_back(image);
    if (!another_image(&reader)) return got;
  }
}

// A file that cannot be opened is reported through why as well, so a test that expects an empty
// reason fails with the path in its message.
read_result read_file(const std::string& path, int window = 3) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return read_result{{}, {}, "cannot open " + path};
  read_result got = read_all(in, window);
  std::fclose(in);
  return got;
}

// The type the reader should report for what the fixture wrote. Any format but floating point
// counts as unsigned, so the untyped 16-bit case expects u16. Only depths the reader accepts may
// be passed: 64 bits without the float format would come out as u32.
sample_type type_of(std::uint16_t bits, std::uint16_t format) {
  if (format == SAMPLEFORMAT_IEEEFP) return bits == 32 ? sample_type::f32 : sample_type::f64;
  return bits == 8 ? sample_type::u8 : bits == 16 ? sample_type::u16 : sample_type::u32;
}

// ----------------------------------------------------------- good files

struct good_case {
  const char* name;
  const char* mode;  // libtiff's: "l"/"b" byte order, "8" BigTIFF
  int cols;
  int rows;
  std::uint16_t bits;
  std::uint16_t format;
  std::uint16_t compression;
  std::uint16_t predictor;
  int tile;  // 0: strips
  // Unused when tile is above 0; the tiled rows of the table give 0 here.
  int rows_per_strip;
  std::uint16_t photometric;
};

constexpr std::uint16_t uint_ = SAMPLEFORMAT_UINT, float_ = SAMPLEFORMAT_IEEEFP;
// deflate is the current TIFF code for Deflate. The older code, COMPRESSION_DEFLATE, has a row of
// its own in the table.
constexpr std::uint16_t none = COMPRESSION_NONE, deflate = COMPRESSION_ADOBE_DEFLATE;
constexpr std::uint16_t black = PHOTOMETRIC_MINISBLACK;

// Each row becomes a test, with its name as both the test's name and the file's, so names must be
// unique and made of letters, digits and underscores. The small images have strips that do not
// divide their height evenly; the 40 x 30 ones give the compressors more to work on.
const good_case good_cases[] = {
    {"u8_little", "l", 5, 3, 8, uint_, none, 1, 0, 2, black},
    {"u8_big", "b", 5, 3, 8, uint_, none, 1, 0, 2, black},
    {"u16_little", "l", 5, 3, 16, uint_, none, 1, 0, 2, black},
    {"u16_big", "b", 5, 3, 16, uint_, none, 1, 0, 2, black},
    {"u32_little", "l", 5, 3, 32, uint_, none, 1, 0, 2, black},
    {"u32_big", "b", 5, 3, 32, uint_, none, 1, 0, 2, black},
    {"f32_little", "l", 5, 3, 32, float_, none, 1, 0, 2, black},
    {"f32_big", "b", 5, 3, 32, float_, none, 1, 0, 2, black},
    {"f64_little", "l", 5, 3, 64, float_, none, 1, 0, 2, black},
    {"f64_big", "b", 5, 3, 64, float_, none, 1, 0, 2, black},
    {"untyped_u16", "l", 5, 3, 16, SAMPLEFORMAT_VOID, none, 1, 0, 2, black},
    // Samples as stored: min-is-white only tells a viewer how to show them.
    {"min_is_white_u16", "b", 5, 3, 16, uint_, none, 1, 0, 2, PHOTOMETRIC_MINISWHITE},
    {"bigtiff_u16_little", "8l", 5, 3, 16, uint_, none, 1, 0, 2, black},
    {"bigtiff_f32_big", "8b", 5, 3, 32, float_, none, 1, 0, 2, black},
    {"one_row_per_strip", "l", 7, 9, 16, uint_, none, 1, 0, 1, black},
    {"strip_taller_than_image", "b", 7, 9, 16, uint_, none, 1, 0, 1000, black},
    {"lzw_u8", "l", 40, 30, 8, uint_, COMPRESSION_LZW, 1, 0, 7, black},
    {"lzw_u16_predictor", "b", 40, 30, 16, uint_, COMPRESSION_LZW, 2, 0, 7, black},
    {"deflate_u32", "l", 40, 30, 32, uint_, deflate, 1, 0, 30, black},
    {"old_deflate_u16", "l", 40, 30, 16, uint_, COMPRESSION_DEFLATE, 1, 0, 8, black},
    // Floating-point predictor files are written little-endian only: libtiff
    // 4.5.0 writes big-endian ones with each value's bytes reversed (its own
    // reader and a decoder written from the format's description agree).
    {"deflate_f32_float_predictor", "l", 40, 30, 32, float_, deflate, 3, 0, 4, black},
    {"packbits_u8", "l", 40, 30, 8, uint_, COMPRESSION_PACKBITS, 1, 0, 5, black},
    {"zstd_u16_big", "b", 40, 30, 16, uint_, COMPRESSION_ZSTD, 2, 0, 16, black},
    {"lzma_f64", "l", 40, 30, 64, float_, COMPRESSION_LZMA, 1, 0, 30, black},
    // Tiles of 16: partial tiles at the right and bottom edges.
    {"tiles_u16", "l", 37, 21, 16, uint_, none, 1, 16, 0, black},
    {"tiles_f32_big_deflate", "b", 37, 21, 32, float_, deflate, 1, 16, 0, black},
    {"tiles_f32_float_predictor", "l", 37, 21, 32, float_, deflate, 3, 16, 0, black},
    {"tiles_bigtiff_u8_lzw", "8l", 50, 40, 8, uint_, COMPRESSION_LZW, 2, 32, 0, black},
    {"tiles_f64_zstd", "b", 16, 16, 64, float_, COMPRESSION_ZSTD, 1, 16, 0, black},
    {"tile_wider_than_image", "l", 3, 2, 16, uint_, COMPRESSION_PACKBITS, 1, 16, 0, black},
};

// GoogleTest finds this by argument-dependent lookup and names the case by it in failure messages;
// otherwise it would dump the struct's bytes.
void PrintTo(const good_case& c, std::ostream* os) { *os << c.name; }

class TiffGood : public ::testing::TestWithParam<good_case> {};

// Turns a table row into a page for the fixture. The mode is left out because it belongs to the
// whole file and goes to write_tiff. Pages built from one row need different seeds if a test is to
// notice one being returned for another.
tiff_page_spec spec_of(const good_case& c, std::uint32_t seed) {
  tiff_page_spec p;
  p.cols = c.cols;
  p.rows = c.rows;
  p.bits = c.bits;
  p.sample_format = c.format;
  p.compression = c.compression;
  p.predictor = c.predictor;
  p.photometric = c.photometric;
  p.tile = c.tile;
  p.rows_per_strip = c.rows_per_strip;
  // One sample per pixel, the spec's default, so 5 x 3 at 16 bits takes 30 bytes. Random bytes
  // serve as floats too, and may then form NaNs or infinities.
  p.data = random_bytes(static_cast<std::size_t>(c.cols * c.rows) * c.bits / 8, seed);
  return p;
}

// Writes one page, reads it back with several window sizes and compares raw bytes; 8 and 16-bit
// images are then checked against the PGM reader as well. A comparison of float values would fail
// on NaN even where the bits agree, hence the bytes.
TEST_P(TiffGood, GivesTheSamplesAsStored) {
  const good_case& c = GetParam();
  const tiff_page_spec page = spec_of(c, 7);
  const std::string path = temp_path(c.name);
  ASSERT_EQ(write_tiff(path, c.mode, {page}), "");
  // Single rows; windows that cross strip edges, as rows 4 to 7 do with strips of 7 rows; and a
  // window taller than any image in the table, so that one call reads it all.
  for (int window : {1, 4, 1000}) {
    SCOPED_TRACE(window);
    const read_result got = read_file(path, window);
    EXPECT_EQ(got.why, "");
    ASSERT_EQ(got.images.size(), 1u);
    const image_header& h = got.headers[0];
    EXPECT_EQ(h.cols, c.cols);
    EXPECT_EQ(h.rows, c.rows);
    EXPECT_EQ(h.type, type_of(c.bits, c.format));
    EXPECT_EQ(h.maxval, type_maxval(h.type));
    EXPECT_EQ(h.format, image_format::tiff);
    // Bit for bit: floats' NaN payloads too.
    EXPECT_TRUE(got.images[0] == page.data);
  }
  // make_pgm writes at most two bytes per sample, so floats and 32-bit integers stop here.
  if (c.format == SAMPLEFORMAT_IEEEFP || c.bits == 32) return;
  // The same image as PGM gives the same samples.
  std::vector<std::uint32_t> samples(page.data.size() / (c.bits / 8));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::uint16_t v16 = 0;
    // page.data is in this machine's byte order whatever order the file has, so copying the two
    // bytes gives the value. memcpy also needs no alignment of the string's storage.
    if (c.bits == 16) std::memcpy(&v16, page.data.data() + 2 * i, 2);
    samples[i] = c.bits == 8 ? static_cast<unsigned char>(page.data[i]) : v16;
  }
  const std::string pgm_path = temp_path(std::string(c.name) + ".pgm");
  // The maxval chooses the width in make_pgm: 255 gives one byte per sample, 65535 two.
  put_file(pgm_path, make_pgm(c.cols, c.rows, c.bits == 8 ? 255 : 65535, samples));
  const read_result pgm = read_file(pgm_path);
  ASSERT_EQ(pgm.why, "");
  const read_result tiff = read_file(path);
  std::vector<std::uint32_t> from_tiff(samples.size()), from_pgm(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::uint16_t v16 = 0;
    if (c.bits == 16) std::memcpy(&v16, tiff.images[0].data() + 2 * i, 2);
    from_tiff[i] = c.bits == 8 ? static_cast<unsigned char>(tiff.images[0][i]) : v16;
    // The PGM samples are taken four bytes apart even for small maxvals, the TIFF ones at their
    // stored width of one or two. Both are widened to 32 bits before they are compared.
    std::memcpy(&from_pgm[i], pgm.images[0].data() + 4 * i, 4);
  }
  EXPECT_EQ(from_tiff, from_pgm);
  EXPECT_EQ(tiff.headers[0].maxval, pgm.headers[0].maxval);
}

// The generator at the end makes the row's name the test's suffix, as in
// Table/TiffGood.GivesTheSamplesAsStored/u8_little, so a single case can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Table, TiffGood, ::testing::ValuesIn(good_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Neighbouring pages differ in size, sample type, compression and layout, so anything the reader
// carried over from one page would spoil the next.
TEST(TiffRead, EveryPageIsAnImageOfItsOwnSizeAndType) {
  // The mode is empty because the loop below passes the same one for the whole file.
  const good_case kinds[] = {
      {"a", "", 5, 3, 16, uint_, none, 1, 0, 2, black},
      {"b", "", 20, 17, 32, float_, deflate, 1, 16, 0, black},
      {"c", "", 1, 1, 8, uint_, COMPRESSION_LZW, 1, 0, 1, black},
      {"d", "", 3, 4, 64, float_, COMPRESSION_ZSTD, 1, 0, 3, black},
  };
  for (const char* mode : {"l", "b", "8b"}) {
    SCOPED_TRACE(mode);
    std::vector<tiff_page_spec> pages;
    // The seed is the page's index, 0 to 3, as size() is read before the page is added.
    for (const good_case& k : kinds)
      pages.push_back(spec_of(k, static_cast<std::uint32_t>(pages.size())));
    const std::string path = temp_path(std::string("pages_") + mode);
    ASSERT_EQ(write_tiff(path, mode, pages), "");
    // A window of 2 leaves a single row at the end of the 17-row page, which lies in its second
    // row of tiles.
    const read_result got = read_file(path, 2);
    EXPECT_EQ(got.why, "");
    ASSERT_EQ(got.images.size(), pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
      EXPECT_EQ(got.headers[i].cols, pages[i].cols);
      EXPECT_EQ(got.headers[i].type, type_of(pages[i].bits, pages[i].sample_format));
      EXPECT_TRUE(got.images[i] == pages[i].data) << "page " << i + 1;
    }
  }
}

TEST(TiffRead, StandardInputThatIsAFileIsReadWhereverTheFileBegins) {
  // A regular file as standard input, already read up to where the TIFF
  // begins (by a shell's `read`, say): offsets count from there.
  good_case k{"k", "l", 6, 5, 16, uint_, COMPRESSION_LZW, 2, 0, 2, black};
  // The page goes in twice so that the reader must also follow the link to a second directory,
  // which is an offset within the file like the first.
  const tiff_page_spec page = spec_of(k, 3);
  const std::string path = temp_path("offset.tif");
  ASSERT_EQ(write_tiff(path, "l", {page, page}), "");
  const std::string with_junk = temp_path("offset_junk.tif");
  // Four extra bytes in front put every offset stored in the TIFF 4 short of its position in this
  // file.
  put_file(with_junk, "junk" + file_bytes(path));
  const int fd = open(with_junk.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char junk[4];
  // Read from the descriptor before fdopen, so no stdio buffer has run ahead and the file position
  // is exactly 4, the first byte of the TIFF.
  ASSERT_EQ(read(fd, junk, 4), 4);
  std::FILE* in = fdopen(fd, "rb");
  const read_result got = read_all(in);
  // Closes fd as well, since fdopen took it over.
  std::fclose(in);
  EXPECT_EQ(got.why, "");
  ASSERT_EQ(got.images.size(), 2u);
  EXPECT_TRUE(got.images[1] == page.data);
}

TEST(TiffRead, TheFixtureWritesTheSameBytesToMemoryAsToAFile) {
  // The fuzzer's files are written in memory.
  good_case k{"k", "b", 37, 21, 16, uint_, COMPRESSION_LZW, 2, 16, 0, black};
  // A second page makes libtiff go back and link the first directory to the second, so the
  // in-memory seek and overwrite are exercised, not just appending.
  const std::vector<tiff_page_spec> pages = {spec_of(k, 1), spec_of(k, 2)};
  const std::string path = temp_path("memory.tif");
  ASSERT_EQ(write_tiff(path, "b8", pages), "");
  std::string bytes;
  ASSERT_EQ(write_tiff_bytes("b8", pages, &bytes), "");
  EXPECT_TRUE(bytes == file_bytes(path));
}

// ------------------------------------------------------------ refusals

struct refused_case {
  const char* name;
  tiff_page_spec page;
  const char* reason;  // the whole reason
};

// Builds a page that libtiff can write but the reader must refuse, with all its rows in one strip.
// The columns times the bits must fill whole bytes: the 12-bit and 1-bit cases use 16 columns,
// which make rows of 24 and 2 bytes.
tiff_page_spec refused_spec(int cols, int rows, std::uint16_t bits, std::uint16_t format,
                            std::uint16_t spp, std::uint16_t photometric,
                            std::uint16_t compression = COMPRESSION_NONE) {
  tiff_page_spec p;
  p.cols = cols;
  p.rows = rows;
  p.bits = bits;
  p.sample_format = format;
  p.samples_per_pixel = spp;
  p.photometric = photometric;
  p.compression = compression;
  p.rows_per_strip = rows;
  p.data = random_bytes(static_cast<std::size_t>(cols * rows * spp) * bits / 8, 1);
  return p;
}

const std::string depths = "korvind reads 8, 16 or 32-bit unsigned and 32 or 64-bit float samples";

// The messages are compared in full, so a change of wording in the reader needs the same change
// here. The JPEG and LERC rows hold grayscale samples of an accepted depth, which leaves the
// compression as the only ground for refusal.
const refused_case refused_cases[] = {
    {"rgb", refused_spec(4, 2, 8, uint_, 3, PHOTOMETRIC_RGB),
     "colour TIFF: 3 samples per pixel; save it as grayscale, one sample per pixel"},
    {"gray_and_alpha", refused_spec(4, 2, 8, uint_, 2, black),
     "TIFF of 2 samples per pixel; save it as grayscale, one sample per pixel"},
    {"palette", refused_spec(4, 2, 8, uint_, 1, PHOTOMETRIC_PALETTE),
     "palette TIFF: its samples index a colour map; save it as grayscale, one sample per pixel"},
    {"separated", refused_spec(4, 2, 8, uint_, 1, PHOTOMETRIC_SEPARATED),
     "TIFF of photometric interpretation separated (CMYK): korvind reads grayscale "
     "(min-is-black or min-is-white); save it as grayscale, one sample per pixel"},
    {"signed_16", refused_spec(4, 2, 16, SAMPLEFORMAT_INT, 1, black),
     "TIFF of signed 16-bit integer samples: korvind reads 8, 16 or 32-bit unsigned and 32 or "
     "64-bit float samples; save them as unsigned after removing negative values, or as float"},
    {"bits_12", refused_spec(16, 2, 12, uint_, 1, black),
     "TIFF of 12-bit samples: korvind reads 8, 16 or 32-bit unsigned and 32 or 64-bit float "
     "samples"},
    {"bitmap", refused_spec(16, 2, 1, uint_, 1, black),
     "bitmap TIFF (1 bit per sample): korvind reads 8, 16 or 32-bit unsigned and 32 or 64-bit "
     "float samples"},
    {"float_16", refused_spec(4, 2, 16, float_, 1, black),
     "TIFF of 16-bit float samples: save them as 32-bit float"},
    {"complex", refused_spec(4, 2, 64, SAMPLEFORMAT_COMPLEXIEEEFP, 1, black),
     "TIFF of complex samples: korvind reads real images; save the magnitude or the real part"},
    {"jpeg", refused_spec(8, 8, 8, uint_, 1, black, COMPRESSION_JPEG),
     "TIFF compressed with JPEG: korvind reads TIFF uncompressed, LZW, Deflate, PackBits, ZSTD or "
     "LZMA; save it so"},
    {"lerc", refused_spec(8, 8, 32, float_, 1, black, COMPRESSION_LERC),
     "TIFF compressed with LERC: korvind reads TIFF uncompressed, LZW, Deflate, PackBits, ZSTD or "
     "LZMA; save it so"},
};

void PrintTo(const refused_case& c, std::ostream* os) { *os << c.name; }

class TiffRefused : public ::testing::TestWithParam<refused_case> {};

TEST_P(TiffRefused, SaysWhatAndWhatToDo) {
  const refused_case& c = GetParam();
  const std::string path = temp_path(c.name);
  ASSERT_EQ(write_tiff(path, "l", {c.page}), "");
  const read_result got = read_file(path);
  // The refusal must come with the header, before the caller is given a size or any rows.
  EXPECT_TRUE(got.headers.empty());
  EXPECT_EQ(got.why, c.reason);
}

INSTANTIATE_TEST_SUITE_P(Table, TiffRefused, ::testing::ValuesIn(refused_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Sets the value of a SHORT or LONG tag of a classic little-endian file's
// first directory.
void set_tag(std::string* file, std::uint16_t tag, std::uint32_t value) {
  // Reads n bytes, least significant first, by starting from the last: 10 00 in hexadecimal gives
  // 16. The cast to unsigned char stops bytes above 0x7f from being sign-extended.
  auto at = [&](std::size_t i, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t b = n; b-- > 0;) v = v << 8 | static_cast<unsigned char>((*file)[i + b]);
    return v;
  };
  // Bytes 4 to 7 of a classic TIFF hold the offset of the first directory. BigTIFF puts it
  // elsewhere and has longer entries, so this function does not suit such files.
  const std::size_t ifd = at(4, 4);
  // A directory is a 2-byte count and then 12-byte entries: tag at 0, type at 2, count at 4, value
  // at 8. With 9 entries at offset 8, the loop runs from 10 up to 118.
  for (std::size_t e = ifd + 2; e < ifd + 2 + 12 * at(ifd, 2); e += 12) {
    if (at(e, 2) != tag) continue;
    // Type 3 is SHORT, whose value fills the first 2 of the 4 value bytes; any other type is
    // written as 4 bytes. A value above 65535 would lose its high bits in a SHORT.
    const std::size_t width = at(e + 2, 2) == 3 ? 2 : 4;
    for (std::size_t b = 0; b < width; ++b)
      (*file)[e + 8 + b] = static_cast<char>(value >> (8 * b));
    return;
  }
  // Reached when no entry matches. The test is marked as failed but runs on, with the file
  // unchanged.
  ADD_FAILURE() << "no tag " << tag;
}

TEST(TiffRead, TilesTooLargeToDecodeAreRefusedBeforeAnyIs) {
  good_case k{"k", "l", 16, 16, 16, uint_, none, 1, 16, 0, black};
  const std::string path = temp_path("huge_tiles.tif");
  ASSERT_EQ(write_tiff(path, "l", {spec_of(k, 1)}), "");
  std::string file = file_bytes(path);
  // Only the tags change; the file still holds one 16 x 16 tile. 65520 is a multiple of 16, as
  // TIFF asks of tile sides, and at 2 bytes per sample such a tile would take just under 8 GiB.
  set_tag(&file, TIFFTAG_TILEWIDTH, 65520);
  set_tag(&file, TIFFTAG_TILELENGTH, 65520);
  put_file(path, file);
  // read_all puts "row N: " before a failure in the rows, so this exact match also shows that the
  // header was refused before any tile was decoded.
  EXPECT_EQ(read_file(path).why,
            "TIFF tiles of 65520 x 65520 samples: over 256 MiB each, too large to decode");
}

TEST(TiffRead, ARefusedPageAfterGoodOnesEndsTheStreamThere) {
  good_case k{"k", "l", 4, 2, 16, uint_, none, 1, 0, 2, black};
  const std::string path = temp_path("refused_third");
  const tiff_page_spec rgb = refused_spec(4, 2, 8, uint_, 3, PHOTOMETRIC_RGB);
  // The mode and file are shared; only the third page has three samples per pixel.
  ASSERT_EQ(write_tiff(path, "l", {spec_of(k, 1), spec_of(k, 2), rgb}), "");
  const read_result got = read_file(path);
  // Both good pages are handed over before the refusal, whose reason is the same as for a file
  // holding nothing but the colour page.
  EXPECT_EQ(got.images.size(), 2u);
  EXPECT_EQ(got.why,
            "colour TIFF: 3 samples per pixel; save it as grayscale, one sample per pixel");
}

// ------------------------------------------------------------ cut short

TEST(TiffRead, CutInAPagesDataAfterItsDirectoryReadsTheWholePagesFirst) {
  // Directories first, as ImageJ writes stacks: the pages' samples follow.
  std::vector<tiny_page> pages;
  // Each page is 4 x 3 bytes, so 12 samples, and its index is the seed, so that no page can pass
  // for another.
  for (std::uint32_t i = 0; i < 10; ++i) pages.push_back({4, 3, random_bytes(12, i)});
  const std::string whole = tiff_directories_first(pages);
  // The ten pages' samples are the last 10 * 12 = 120 bytes. Before them come the 8-byte header
  // and ten directories of 114 bytes, which puts the first sample at 1148.
  const std::size_t data_at = whole.size() - 120;
  struct cut {
    std::size_t keep;
    std::size_t pages_read;
    const char* reason;
  };
  // The cuts leave page 4 with 5 of its 12 bytes, page 10 with none, page 1 with a single byte,
  // and last the file whole, which must give no reason at all.
  const cut cuts[] = {
      {data_at + 3 * 12 + 5, 3,
       "truncated after page 3 of 10: page 4 ends past the end of the file"},
      {data_at + 9 * 12, 9, "truncated after page 9 of 10: page 10 ends past the end of the file"},
      {data_at + 1, 0, "truncated TIFF: page 1 of 10 ends past the end of the file"},
      {whole.size(), 10, ""},
  };
  for (const cut& c : cuts) {
    SCOPED_TRACE(c.keep);
    const std::string path = temp_path("cut_" + std::to_string(c.keep));
    put_file(path, whole.substr(0, c.keep));
    const read_result got = read_file(path);
    EXPECT_EQ(got.why, c.reason);
    // read_all would have kept a partly read image, so this count shows that the cut page was
    // refused at its header, without a row being read.
    ASSERT_EQ(got.images.size(), c.pages_read);
    for (std::size_t i = 0; i < c.pages_read; ++i) EXPECT_EQ(got.images[i], pages[i].samples);
  }
}

TEST(TiffRead, CutBeforeAPagesDirectorySaysWhereTheChainBroke) {
  // libtiff writes each page's directory after its samples.
  good_case k{"k", "l", 16, 16, 16, uint_, deflate, 2, 0, 4, black};
  std::vector<tiff_page_spec> pages;
  for (std::uint32_t i = 0; i < 3; ++i) pages.push_back(spec_of(k, i));
  const std::string path = temp_path("chain.tif");
  ASSERT_EQ(write_tiff(path, "l", pages), "");
  // libtiff itself is asked where the third directory lies, as compressed pages have no size known
  // in advance. TIFFSetDirectory counts from 0, so 2 is the third page.
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  ASSERT_TRUE(tif != nullptr && TIFFSetDirectory(tif, 2));
  const std::size_t third = static_cast<std::size_t>(TIFFCurrentDirOffset(tif));
  TIFFClose(tif);
  const std::string whole = file_bytes(path);
  struct cut {
    std::size_t keep;
    const char* reason;  // how it begins
  };
  // Every cut falls after the second page's samples and directory, so two whole pages must be read
  // each time; what varies is how much of the third is left.
  const cut cuts[] = {
      // In the third page's samples, so before its directory.
      {third - 1,
       "truncated after page 2: the next page's directory lies past the end of the file"},
      // Right before it: libtiff alone would take the file for two pages.
      {third, "truncated after page 2: the next page's directory lies past the end of the file"},
      // In the arrays the third directory points to: libtiff counted it.
      {whole.size() - 20, "bad TIFF file: page 3 of 3: "},
  };
  for (const cut& c : cuts) {
    SCOPED_TRACE(c.keep);
    const std::string cut_path = temp_path("chain_cut.tif");
    put_file(cut_path, whole.substr(0, c.keep));
    const read_result got = read_file(cut_path);
    ASSERT_EQ(got.images.size(), 2u);
    EXPECT_TRUE(got.images[1] == pages[1].data);
    // rfind from position 0 asks whether the reason begins with this text. The rest of the third
    // one is left open.
    EXPECT_EQ(got.why.rfind(c.reason, 0), 0u) << got.why;
  }
}

TEST(TiffRead, DamagedFilesAreRefusedAndLibtiffWritesNothingToStandardError) {
  good_case k{"k", "b", 16, 16, 16, uint_, COMPRESSION_LZW, 2, 0, 4, black};
  const std::string path = temp_path("damaged.tif");
  ASSERT_EQ(write_tiff(path, "b", {spec_of(k, 1)}), "");
  const std::string whole = file_bytes(path);
  // The first keeps a header whose directory offset points beyond its 8 bytes. The second keeps
  // the byte order and version and gives a big-endian offset of 0xfffffff0. Their positions
  // matter, since the checks at the end use whys[0] and whys[1].
  std::vector<std::string> damaged = {
      whole.substr(0, 8),                // a header, nothing else
      whole.substr(0, 4) + "\xff\xff\xff\xf0",  // a first directory past the end
      whole.substr(0, whole.size() - 30),       // the directory cut
  };
  // Every byte of the compressed samples flipped in turn.
  for (std::size_t at = 8; at < 40; ++at) {
    // Starts from the whole file each time, so every variant has a single changed byte. Offset 8
    // is the first after the header.
    std::string d = whole;
    d[at] = static_cast<char>(d[at] ^ 0x5a);
    damaged.push_back(d);
  }
  const std::string err_path = temp_path("stderr");
  std::fflush(stderr);
  // A duplicate of the real standard error, so it can be put back after the reads. Redirecting
  // descriptor 2 itself catches output from any library, whether through stdio or not.
  const int saved = dup(2);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(err, 2);
  // The reasons are only collected here and checked once standard error is back, so nothing the
  // checks print can end up in the captured file.
  std::vector<std::string> whys;
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    const std::string p = temp_path("damaged_" + std::to_string(i));
    put_file(p, damaged[i]);
    whys.push_back(read_file(p).why);
  }
  // Flushed before the switch back; text still buffered would otherwise go to the real standard
  // error and escape the check.
  std::fflush(stderr);
  dup2(saved, 2);
  close(err);
  close(saved);
  EXPECT_EQ(file_bytes(err_path), "");
  EXPECT_EQ(whys[0].rfind("bad TIFF file: ", 0), 0u) << whys[0];
  EXPECT_EQ(whys[1].rfind("bad TIFF file: ", 0), 0u) << whys[1];
  for (const std::string& why : whys) {
    // An empty reason passes too, as a changed sample byte may still decode, to other values. Any
    // reason given has to fit on one line.
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace korvind
