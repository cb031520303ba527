// The PGM reader and writer over byte strings: every accepted variant, every
// refusal with its reason, and the writer's bytes.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imagelib/pgm.h"

namespace korvind {
namespace {

using samples = std::vector<gray>;
using namespace std::string_literals;  // byte strings hold NULs

// A read-only stream over bytes; the string must outlive the stream.
std::FILE* open_bytes(const std::string& bytes) {
  // fmemopen refuses a zero-sized buffer, but an empty stream is a case too.
  if (bytes.empty()) return std::fopen("/dev/null", "rb");
  return fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
}

struct read_case {
  const char* name;
  std::string bytes;
  int cols;
  int rows;
  gray maxval;
  int format;
  samples pixels;  // every row, top to bottom
};

const read_case good_cases[] = {
    {"plain", "P2\n3 2\n9\n1 2 3\n4 5 9\n", 3, 2, 9, pgm_plain, {1, 2, 3, 4, 5, 9}},
    {"plain_samples_free_layout", "P2 2 2 65535 0\n#c\n65535\t\t7\r\n\n8", 2, 2, 65535, pgm_plain,
     {0, 65535, 7, 8}},
    {"raw_8_bit", "P5\n2 2\n255\n\x00\xff\x10\x80"s, 2, 2, 255, pgm_raw, {0, 255, 16, 128}},
    // 255 is the last one-byte maxval, 256 the first two-byte one.
    {"raw_16_bit_msb_first", "P5\n2 1\n256\n\x01\x00\x00\xff"s, 2, 1, 256, pgm_raw, {256, 255}},
    {"raw_16_bit_full_range", "P5\n2 1\n65535\n\xff\xff\x12\x34", 2, 1, 65535, pgm_raw,
     {65535, 0x1234}},
    {"comments_in_header", "P5#x\n# a comment\n2#w\n 1 # h\n#\n255\n\x01\x02", 2, 1, 255,
     pgm_raw, {1, 2}},
    // The comment's line end is the single separator: the next byte is a sample.
    {"comment_right_after_maxval", "P5 2 1 255#c\n\x0a\x20", 2, 1, 255, pgm_raw, {10, 32}},
    {"odd_whitespace", "P5\t\r\n\v\f2\r1\t255\r\x20\x0d", 2, 1, 255, pgm_raw, {32, 13}},
    // A raw sample that looks like whitespace or '#' is still a sample.
    {"raw_sample_looks_like_separator", "P5 3 1 255\n#\n ", 3, 1, 255, pgm_raw, {35, 10, 32}},
    {"zero_width", "P5\n0 3\n255\n", 0, 3, 255, pgm_raw, {}},
    {"zero_height", "P2\n5 0\n1\n", 5, 0, 1, pgm_plain, {}},
    {"largest_width", "P5\n2147483647 0\n1\n", 2147483647, 0, 1, pgm_raw, {}},
    {"only_first_image", "P5 1 1 255\n\x07P5 1 1 255\n\x08", 1, 1, 255, pgm_raw, {7}},
    // A plain sample ends at the first byte that is not a digit; what follows
    // the last one is not the image's matter.
    {"plain_last_sample_then_letter", "P2 1 1 255 7x", 1, 1, 255, pgm_plain, {7}},
    {"plain_last_sample_then_end_of_file_byte", "P2 2 1 255 7 8\x1a", 2, 1, 255, pgm_plain,
     {7, 8}},
    {"plain_last_sample_then_nul", "P2 1 1 255 9\0"s, 1, 1, 255, pgm_plain, {9}},
};

void PrintTo(const read_case& c, std::ostream* os) { *os << c.name; }

class ReadGood : public ::testing::TestWithParam<read_case> {};

TEST_P(ReadGood, GivesHeaderAndSamples) {
  const read_case& c = GetParam();
  std::FILE* in = open_bytes(c.bytes);
  ASSERT_NE(in, nullptr);
  pgm_header h;
  h.cols = h.rows = h.format = -1;
  std::string why;
  ASSERT_TRUE(read_pgm_header(in, &h, &why)) << why;
  EXPECT_EQ(h.cols, c.cols);
  EXPECT_EQ(h.rows, c.rows);
  EXPECT_EQ(h.maxval, c.maxval);
  EXPECT_EQ(h.format, c.format);
  samples got;
  // Rows of 0 columns are read too: an empty row has no buffer at all.
  samples row(static_cast<std::size_t>(h.cols > 1000 ? 0 : h.cols));
  pgm_reader reader;
  reader.in = in;
  for (int r = 0; r < h.rows && h.cols <= 1000; ++r) {
    ASSERT_TRUE(read_pgm_row(&reader, h, row.data(), &why)) << "row " << r << why;
    got.insert(got.end(), row.begin(), row.end());
  }
  EXPECT_EQ(got, c.pixels);
  std::fclose(in);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadGood, ::testing::ValuesIn(good_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Read, StopsAtTheEndOfTheFirstImage) {
  // A second image must stay in the stream, not be eaten by read-ahead.
  const std::string first = "P5 2 1 255\n\x01\x02";
  const std::string bytes = first + "P5 1 1 255\n\x03";
  std::FILE* in = open_bytes(bytes);
  pgm_header h;
  std::string why;
  gray row[2];
  ASSERT_TRUE(read_pgm_header(in, &h, &why));
  pgm_reader reader;
  reader.in = in;
  ASSERT_TRUE(read_pgm_row(&reader, h, row, &why));
  EXPECT_EQ(std::ftell(in), static_cast<long>(first.size()));
  std::fclose(in);
}

TEST(Read, StreamOfImagesOneAfterAnother) {
  // Plain then raw with nothing between, raw then plain after whitespace and
  // a comment, and trailing whitespace and comments: three images, then the end.
  const std::string bytes =
      "P2 2 1 9 1 2P5 1 2 255\n\x03\x04\n\t# next\n P2 1 1 65535 65535 \n# end\n #"s;
  std::FILE* in = open_bytes(bytes);
  const std::vector<samples> expected = {{1, 2}, {3, 4}, {65535}};
  pgm_reader reader;
  reader.in = in;
  for (const samples& image : expected) {
    SCOPED_TRACE(image.size());
    ASSERT_TRUE(another_pgm_image(in));
    pgm_header h;
    std::string why;
    ASSERT_TRUE(read_pgm_header(in, &h, &why)) << why;
    reader.rows_left = h.rows;
    reader.batch_rows = h.rows;
    samples got(image.size());
    for (int r = 0; r < h.rows; ++r)
      ASSERT_TRUE(read_pgm_row(&reader, h, got.data() + r * h.cols, &why)) << why;
    EXPECT_EQ(got, image);
  }
  EXPECT_FALSE(another_pgm_image(in));
  std::fclose(in);
}

TEST(Read, AnythingButWhitespaceAndCommentsAfterAnImageIsAnotherHeader) {
  for (const std::string& rest : {"\x1a"s, "\0"s, "#c\nx"s, "P5 1"s, "x"s}) {
    SCOPED_TRACE(rest);
    const std::string bytes = "P5 1 1 255\n\x07" + rest;
    std::FILE* in = open_bytes(bytes);
    pgm_header h;
    std::string why;
    ASSERT_TRUE(read_pgm_header(in, &h, &why));
    gray row[1];
    pgm_reader reader;
    reader.in = in;
    ASSERT_TRUE(read_pgm_row(&reader, h, row, &why));
    EXPECT_TRUE(another_pgm_image(in));
    EXPECT_FALSE(read_pgm_header(in, &h, &why));
    std::fclose(in);
  }
}

struct bad_case {
  const char* name;
  std::string bytes;
  const char* reason;  // a fragment of *why
};

const bad_case bad_headers[] = {
    {"empty", "", "empty input"},
    {"bitmap_plain", "P1\n2 2\n", "bitmap (PBM)"},
    {"bitmap_raw", "P4\n2 2\n", "bitmap (PBM)"},
    {"colour_plain", "P3\n2 2\n255\n", "colour (PPM)"},
    {"colour_raw", "P6\n2 2\n255\n", "colour (PPM)"},
    {"arbitrary_map", "P7\nWIDTH 2\n", "arbitrary map (PAM)"},
    {"other_magic", "P8\n2 2\n255\n", "not a PGM image"},
    {"garbage", "\x89PNG\r\n", "not a PGM image"},
    {"lone_p", "P", "not a PGM image"},
    {"lower_case_magic", "p5 1 1 255\n", "not a PGM image"},
    {"only_magic", "P5", "input ends before the width"},
    {"ends_in_comment", "P5 2 # no line end", "input ends before the height"},
    {"ends_before_maxval", "P2 2 2\n", "input ends before maxval"},
    {"width_not_number", "P5\nx 2\n255\n", "the width is not a number"},
    {"width_negative", "P5\n-3 2\n255\n", "the width is not a number"},
    {"height_negative", "P5\n3 -2\n255\n", "the height is not a number"},
    {"height_with_sign", "P5\n3 +2\n255\n", "the height is not a number"},
    {"width_with_letters", "P5\n3px 2\n255\n", "the width is not a number"},
    {"width_fraction", "P5\n3.5 2\n255\n", "the width is not a number"},
    {"maxval_not_number", "P5\n3 2\nff\n", "maxval is not a number"},
    {"width_past_int", "P5\n2147483648 1\n255\n", "the width is too large"},
    {"height_past_int", "P5\n1 4294967296\n255\n", "the height is too large"},
    {"width_past_64_bits", "P5\n99999999999999999999999 1\n255\n", "the width is too large"},
    {"maxval_zero", "P5\n3 2\n0\n", "maxval is 0"},
    {"maxval_past_16_bits", "P5\n3 2\n65536\n", "maxval is too large"},
    {"maxval_far_too_large", "P2\n3 2\n4294967297\n", "maxval is too large"},
};

// Named, so gtest does not dump the struct's bytes, padding included.
void PrintTo(const bad_case& c, std::ostream* os) { *os << c.name; }

class ReadBadHeader : public ::testing::TestWithParam<bad_case> {};

TEST_P(ReadBadHeader, RefusesWithReason) {
  const bad_case& c = GetParam();
  std::FILE* in = open_bytes(c.bytes);
  ASSERT_NE(in, nullptr);
  pgm_header h;
  std::string why;
  EXPECT_FALSE(read_pgm_header(in, &h, &why));
  EXPECT_NE(why.find(c.reason), std::string::npos) << "why: " << why;
  std::fclose(in);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadBadHeader, ::testing::ValuesIn(bad_headers),
                         [](const auto& info) { return std::string(info.param.name); });

// The header of each case is good; the first row is not.
const bad_case bad_rows[] = {
    {"plain_above_maxval", "P2 3 1 5\n1 6 2\n", "sample 6 in column 2 is above maxval 5"},
    {"raw_8_bit_above_maxval", "P5 3 1 100\n\x01\x02\xc8", "sample 200 in column 3 is above maxval 100"},
    {"raw_16_bit_above_maxval", "P5 2 1 1000\n\x03\xe9\x00\x00"s,
     "sample 1001 in column 1 is above maxval 1000"},
    {"plain_sample_overflows", "P2 2 1 65535\n1 99999999999999999999999\n", "too large"},
    {"plain_sample_negative", "P2 2 1 255\n1 -1\n", "not a number"},
    {"plain_sample_not_number", "P2 2 1 255\n1 x\n", "not a number"},
    {"plain_short", "P2 3 1 255\n1 2", "input ends before the next sample"},
    {"raw_short", "P5 3 1 255\n\x01\x02", "input ends before the end of the row"},
    // Two bytes per sample: five bytes are two samples and a half.
    {"raw_16_bit_short", "P5 3 1 65535\n\x01\x02\x03\x04\x05", "input ends before the end of the row"},
    {"raw_no_samples", "P5 3 1 255\n", "input ends before the end of the row"},
};

class ReadBadRow : public ::testing::TestWithParam<bad_case> {};

TEST_P(ReadBadRow, RefusesWithReason) {
  const bad_case& c = GetParam();
  std::FILE* in = open_bytes(c.bytes);
  pgm_header h;
  std::string why;
  ASSERT_TRUE(read_pgm_header(in, &h, &why)) << why;
  samples row(static_cast<std::size_t>(h.cols));
  pgm_reader reader;
  reader.in = in;
  EXPECT_FALSE(read_pgm_row(&reader, h, row.data(), &why));
  EXPECT_NE(why.find(c.reason), std::string::npos) << "why: " << why;
  std::fclose(in);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadBadRow, ::testing::ValuesIn(bad_rows),
                         [](const auto& info) { return std::string(info.param.name); });


// What a writer produced for one header and rows; *writer keeps its counts.
std::string write_image(int cols, gray maxval, const std::vector<samples>& rows,
                        pgm_writer* writer) {
  char* buffer = nullptr;
  std::size_t size = 0;
  writer->out = open_memstream(&buffer, &size);
  pgm_header h;
  h.cols = cols;
  h.rows = static_cast<int>(rows.size());
  h.maxval = maxval;
  std::string why;
  EXPECT_TRUE(write_pgm_header(writer, h, &why)) << why;
  for (const samples& row : rows)
    EXPECT_TRUE(write_pgm_row(writer, row.data(), cols, maxval, &why)) << why;
  std::fclose(writer->out);
  std::string bytes(buffer, size);
  std::free(buffer);
  return bytes;
}

struct write_case {
  const char* name;
  int cols;
  gray maxval;
  std::vector<samples> rows;
  std::string bytes;
};

const write_case write_cases[] = {
    {"one_byte", 3, 255, {{0, 128, 255}, {1, 2, 3}}, "P5\n3 2\n255\n\x00\x80\xff\x01\x02\x03"s},
    {"two_bytes_msb_first", 2, 65535, {{0x1234, 65535}}, "P5\n2 1\n65535\n\x12\x34\xff\xff"},
    {"two_bytes_from_256", 1, 256, {{256}}, "P5\n1 1\n256\n\x01\x00"s},
    // Written as maxval, never wrapped: 256 must not become 0, 70000 not 4464.
    {"saturates_one_byte", 4, 255, {{256, 70000, 255, 0}},
     "P5\n4 1\n255\n\xff\xff\xff\x00"s},
    {"saturates_odd_maxval", 2, 300, {{301, 65536}}, "P5\n2 1\n300\n\x01\x2c\x01\x2c"},
    {"saturates_two_bytes", 2, 65535, {{65536, 4294967295u}}, "P5\n2 1\n65535\n\xff\xff\xff\xff"},
    {"zero_width", 0, 7, {{}, {}}, "P5\n0 2\n7\n"},
};

void PrintTo(const write_case& c, std::ostream* os) { *os << c.name; }

class Write : public ::testing::TestWithParam<write_case> {};

TEST_P(Write, GivesRawBytes) {
  const write_case& c = GetParam();
  pgm_writer writer;
  EXPECT_EQ(write_image(c.cols, c.maxval, c.rows, &writer), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, Write, ::testing::ValuesIn(write_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Write, FullOutputGivesItsReason) {
  pgm_writer writer;
  writer.out = std::fopen("/dev/full", "wb");
  setvbuf(writer.out, nullptr, _IONBF, 0);
  const gray row[1] = {1};
  pgm_header h;
  h.cols = h.rows = 1;
  h.maxval = 255;
  std::string why;
  EXPECT_FALSE(write_pgm_header(&writer, h, &why));
  EXPECT_EQ(why.find("cannot write the output image: No space left"), 0u) << why;
  why.clear();
  EXPECT_FALSE(write_pgm_row(&writer, row, 1, 255, &why));
  EXPECT_EQ(why.find("cannot write the output image: No space left"), 0u) << why;
  std::fclose(writer.out);
}

}  // namespace
}  // namespace korvind
