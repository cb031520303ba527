// The readers of every input format through the one interface the command
// line uses: the format told from the first bytes (through a pipe too), NPY
// arrays of every type, byte order, version and order against the same image
// as PGM, streams of images, and every refusal with its reason.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "imagelib/image_read.h"
#include "imagelib/input_sniff.h"
#include "imagelib/npy_read.h"
#include "tests/support/npy_fixture.h"
#include "tests/support/pgm_fixture.h"

namespace korvind {
namespace {

using namespace std::string_literals;

// A seekable stream over bytes, which must outlive it.
std::FILE* open_bytes(const std::string& bytes) {
  // The C library may refuse fmemopen a size of zero, so empty input is opened as /dev/null
  // instead, which is at its end from the first read.
  if (bytes.empty()) return std::fopen("/dev/null", "rb");
  // fmemopen takes a pointer to non-const memory. The stream is opened for reading, so casting
  // const away does not lead to a write into bytes.
  return fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
}

// The read end of a real pipe that a thread fills with bytes, in pieces, and
// then closes: what a camera's stream or `cat file |` gives.
struct pipe_input {
  // Stays null when pipe() fails. The writer thread is then not started either, which is why the
  // destructor checks the two separately.
  std::FILE* in = nullptr;
  std::thread writer;
  // An empty string is fine: the thread writes nothing and closes its end, so the reader meets the
  // end of input at once. The tests that run both ways build one like this on their file pass.
  explicit pipe_input(const std::string& bytes) {
    int ends[2];
    if (pipe(ends) != 0) return;
    in = fdopen(ends[0], "rb");
    // The thread gets its own copy of the bytes and of the write descriptor, so it depends neither
    // on the caller's string nor on the local array ends, which is gone once the constructor
    // returns.
    writer = std::thread([bytes, fd = ends[1]] {
      for (std::size_t at = 0; at < bytes.size();) {
        // At most 7 bytes go in one write, so an 8-byte sample or a longer signature is always
        // split across writes. 16 bytes go out as 7, 7 and 2.
        const std::size_t n = std::min<std::size_t>(7, bytes.size() - at);
        const ssize_t put = write(fd, bytes.data() + at, n);
        // An error or a write of nothing ends the loop. A short write is no failure: at moves on
        // by what was taken and the next turn sends the rest.
        if (put <= 0) break;
        at += static_cast<std::size_t>(put);
      }
      // Closing the write end is what gives the reader its end of input; without it a read past
      // the last byte would wait for ever.
      close(fd);
    });
  }
  // The order matters: drain, close, then join. Joining first could hang, with the writer blocked
  // on a full pipe, and closing the read end first would have a later write raise SIGPIPE, which
  // by default ends the whole test program. A std::thread destroyed while still joinable calls
  // std::terminate.
  ~pipe_input() {
    // Whatever the reader left unread, the writer must be able to finish.
    if (in != nullptr) {
      char sink[4096];
      while (std::fread(sink, 1, sizeof sink, in) > 0) {
      }
      std::fclose(in);
    }
    if (writer.joinable()) writer.join();
  }
};

// Every image of an input as the command line reads them: header, rows a
// window at a time into memory with a stride of stride_pad bytes past each
// row, and another_image between images. Stops at the first failure, whose
// reason is kept.
struct read_result {
  // Whenever read_all returns, this is as long as images: a refused header adds to neither, and an
  // image that fails in its rows is still added to both.
  std::vector<image_header> headers;
  // After a failure in the rows, the last entry holds just the rows read before it, so it may be
  // short or empty.
  std::vector<std::string> images;  // each image's rows, packed, native order
  std::string why;                  // empty when every image was read
};

// The caller keeps in and closes it. One image_reader serves all the images, since it carries what
// it knows of the input from one to the next. There are three ways out: a refused header, too few
// rows, or another_image saying that no more follows. window must be at least 1, or the row loop
// would not advance.
read_result read_all(std::FILE* in, int window = 2, std::size_t stride_pad = 0) {
  read_result got;
  image_reader reader;
  reader.in = in;
  for (;;) {
    image_header h;
    // A refusal here leaves why without a row number. A multi-frame input that ends between two
    // frames is also reported here, because another_image has no way to hand back a reason.
    if (!read_image_header(&reader, &h, &got.why)) return got;
    reader.batch_rows = window;
    got.headers.push_back(h);
    const std::size_t row_bytes = static_cast<std::size_t>(h.cols) * sample_size(h.type);
    // In bytes. Five u16 columns with a pad of 8 give rows of 10 bytes that start 18 bytes apart.
    // A pad that is not a multiple of the sample size would leave the second row misaligned for
    // its type.
    const std::size_t stride = row_bytes + stride_pad;
    // Aligned for every sample type; filled so that a row not written shows.
    std::vector<std::uint64_t> memory((stride * static_cast<std::size_t>(window) + 7) / 8 + 1,
                                      0x5a5a5a5a5a5a5a5au);
    // The memory is counted in 8-byte words, rounded up, plus one: two rows of 18 bytes take (36 +
    // 7) / 8 + 1 = 6 words. The extra word keeps the buffer from being empty when the image has no
    // columns.
    auto* rows = reinterpret_cast<unsigned char*>(memory.data());
    std::string image;
    // With no rows the loop is skipped, and an empty image is still recorded below.
    for (int top = 0; top < h.rows; top += window) {
      // The last window may be shorter: 3 rows with a window of 2 are asked for as 2 and then 1.
      const int n = std::min(window, h.rows - top);
      const int done =
          read_image_rows(&reader, rows, static_cast<std::ptrdiff_t>(stride), n, &got.why);
      // Rows before a failure count too. Copying row_bytes from each stride leaves the padding
      // out, so images compare equal whatever stride they were read with.
      for (int r = 0; r < done; ++r)
        image.append(reinterpret_cast<const char*>(rows) + static_cast<std::size_t>(r) * stride,
                     row_bytes);
      if (done < n) {
        got.images.push_back(image);
        // Rows are numbered from 1. With top 0 and one row done of two, the failing row is 0 + 1 +
        // 1 = 2.
        got.why = "row " + std::to_string(top + done + 1) + ": " + got.why;
        return got;
      }
    }
    got.images.push_back(image);
    if (!another_image(&reader)) return got;
  }
}

// count samples of size bytes, a deterministic mix: every bit pattern, so
// floats include NaNs, infinities, zeros of both signs and subnormals.
std::string random_bytes(std::size_t count, std::size_t size, std::uint32_t seed) {
  // With a count of zero this is an empty string and the loop below does nothing.
  std::string out(count * size, '\0');
  std::uint32_t x = seed;
  for (char& c : out) {
    // A linear congruential step in unsigned arithmetic, which wraps modulo 2**32, so a seed gives
    // the same bytes on every run. The byte is taken from bits 16 to 23 because the low bits of
    // such a generator repeat after short periods. Seed 1 gives x = 1103527590, whose byte is
    // 0xc6.
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return out;
}

// Native bytes of a PGM image's samples as the image reader hands them over (u32).
std::string gray_bytes(const std::vector<std::uint32_t>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 4);
}

// Widened to u32, the same samples as a PGM reader would give.
std::vector<std::uint32_t> widened(const std::string& bytes, std::size_t size) {
  // size must be 1 or 2: any other value would fall into the 16-bit branch below and pick up the
  // wrong bytes.
  std::vector<std::uint32_t> out(bytes.size() / size);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (size == 1) {
      // Through unsigned char, so that byte 0xc8 becomes 200; a signed char would be sign-extended
      // to 4294967240.
      out[i] = static_cast<unsigned char>(bytes[i]);
    } else {
      std::uint16_t v;
      // Copied rather than read through a cast pointer, which keeps clear of the alignment and
      // aliasing rules. The bytes are already in this machine's order.
      std::memcpy(&v, bytes.data() + 2 * i, 2);
      out[i] = v;
    }
  }
  return out;
}

std::vector<std::uint32_t> as_u32(const std::string& bytes) {
  std::vector<std::uint32_t> out(bytes.size() / 4);
  // An empty vector or string may give a null or unusable pointer, which memcpy must not be handed
  // even for zero bytes. Images without rows or columns come through here.
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// Decides below when file data must be swapped and which byte order '=' stands for.
constexpr bool host_little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// ------------------------------------------------------------- sniffing

struct sniff_case {
  const char* name;
  std::string bytes;
  input_kind kind;
  const char* reason;  // a fragment of the refusal, or null
};

// Literals that hold a zero byte need the s suffix: without it the string would stop at the first
// zero, and "II*\0..." would shrink to a 3-byte prefix that is still undecided. The xz literal is
// in two pieces because a hex escape takes every hex digit after it, so the 7 would be read as
// part of \xfd.
const sniff_case sniff_cases[] = {
    {"pgm_raw", "P5\n1 1\n255\n\x01", input_kind::pgm, nullptr},
    {"pgm_plain", "P2 1 1 9 3", input_kind::pgm, nullptr},
    {"npy", "\x93NUMPY\x01\x00"s, input_kind::npy, nullptr},
    {"tiff_little", "II*\0\x08\0\0\0"s, input_kind::tiff, nullptr},
    {"tiff_big", "MM\0*\0\0\0\x08"s, input_kind::tiff, nullptr},
    {"bigtiff_little", "II+\0\x08\0\0\0"s, input_kind::tiff, nullptr},
    {"bigtiff_big", "MM\0+\0\x08\0\0"s, input_kind::tiff, nullptr},
    {"png", "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR"s, input_kind::refused,
     "PNG image: convert it with `ffmpeg -i in.png -pix_fmt gray16be out.pgm`"},
    {"jpeg", "\xff\xd8\xff\xe0\0\x10JFIF"s, input_kind::refused, "JPEG image"},
    {"gif87", "GIF87a", input_kind::refused, "GIF image"},
    {"gif89", "GIF89a\x01\0"s, input_kind::refused, "GIF image"},
    {"bmp", "BM\x36\0\0\0"s, input_kind::refused, "BMP image"},
    {"jpeg2000", "\0\0\0\x0cjP  \r\n\x87\n"s, input_kind::refused, "JPEG 2000 image"},
    {"pfm", "Pf\n3 2\n-1\n", input_kind::refused, "PFM float image"},
    {"exr", "v/1\x01\x02\0\0\0"s, input_kind::refused, "OpenEXR image"},
    {"fits", "SIMPLE  =                    T", input_kind::refused, "FITS file"},
    {"hdf5", "\x89HDF\r\n\x1a\n"s, input_kind::refused, "HDF5 file"},
    {"npz", "PK\x03\x04\x14\0"s, input_kind::refused, "zip archive"},
    {"gzip", "\x1f\x8b\x08\0"s, input_kind::refused,
     "gzip-compressed data: decompress it first: `gzip -dc in.gz | korvind ...`"},
    {"zstd", "\x28\xb5\x2f\xfd\x04"s, input_kind::refused, "zstd-compressed data"},
    {"xz", "\xfd" "7zXZ\0\0"s, input_kind::refused, "xz-compressed data"},
    {"bzip2", "BZh91AY", input_kind::refused, "bzip2-compressed data"},
    {"lz4", "\x04\x22\x4d\x18"s, input_kind::refused, "lz4-compressed data"},
    // Other netpbm kinds and unknown bytes are the PGM reader's to word.
    {"ppm", "P6\n1 1\n255\n", input_kind::unknown, nullptr},
    {"text", "hello", input_kind::unknown, nullptr},
    {"tiff_near_miss", "II*\x01"s, input_kind::unknown, nullptr},
    {"npy_near_miss", "\x93NUMPX", input_kind::unknown, nullptr},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// sniff_case. Without it a failing case would be printed as raw bytes of the struct.
void PrintTo(const sniff_case& c, std::ostream* os) { *os << c.name; }

class Sniff : public ::testing::TestWithParam<sniff_case> {};

// Each case is told twice, from memory and from a stream, and both must name the same kind. The
// stream half also checks that no byte is lost, since the reader that takes over needs the
// signature bytes as well.
TEST_P(Sniff, TellsTheFormatFromTheFirstBytes) {
  const sniff_case& c = GetParam();
  const auto* p = reinterpret_cast<const unsigned char*>(c.bytes.data());
  const sniff_result said = sniff_bytes(p, c.bytes.size());
  EXPECT_EQ(said.kind, c.kind);
  if (c.reason != nullptr) {
    // Must stop the test here: the next line builds a std::string from reason, which is undefined
    // for null.
    ASSERT_NE(said.reason, nullptr);
    EXPECT_NE(std::string(said.reason).find(c.reason), std::string::npos) << said.reason;
  }
  // Through a stream, only the bytes that decide are taken; the rest stay.
  std::FILE* in = open_bytes(c.bytes);
  std::string held;
  EXPECT_EQ(sniff_stream(in, &held).kind, c.kind);
  // Made as large as the whole input, then cut to what fread found. Whatever sniff_stream took is
  // in held, so the two joined must give back the input.
  std::string rest(c.bytes.size(), '\0');
  rest.resize(std::fread(&rest[0], 1, rest.size(), in));
  EXPECT_EQ(held + rest, c.bytes);
  // 12 bytes is the longest signature in the table, that of JPEG 2000. Taking more would mean
  // reading past what is needed to decide.
  EXPECT_LE(held.size(), 12u);
  std::fclose(in);
}

// The case name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores. The prefix makes this suite Table/Sniff, apart from the plain
// Sniff test below.
INSTANTIATE_TEST_SUITE_P(Table, Sniff, ::testing::ValuesIn(sniff_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each prefix begins at least one known signature: "P" may become P5, Pf or PK, and "B" may become
// BM or BZh. Calling these unknown too early would misjudge a pipe that delivers its first bytes
// slowly. Once the input has ended, the same "P" is refused as unknown bytes, as lone_p in the
// next table shows.
TEST(Sniff, WaitsWhileASignatureCouldStillMatch) {
  for (const std::string& prefix :
       {""s, "P"s, "\x93NUM"s, "II*"s, "MM\0"s, "\x89"s, "\0\0\0"s, "B"s}) {
    SCOPED_TRACE(prefix);
    const auto* p = reinterpret_cast<const unsigned char*>(prefix.data());
    EXPECT_EQ(sniff_bytes(p, prefix.size()).kind, input_kind::undecided);
  }
}

// ------------------------------------------------------- whole messages

struct refusal_case {
  const char* name;
  std::string bytes;
  const char* reason;  // the whole reason read_image_header gives
};

// These are compared in full, so changing a word in a reader's message breaks a case here.
// npy_refusals further down uses the same struct but compares just the beginning of the reason.
const refusal_case whole_reasons[] = {
    // The command line's PGM reasons stay word for word.
    {"unknown_bytes", "hello", "bad PGM header: not a PGM image; only P2 and P5 graymaps are read"},
    {"lone_p", "P", "bad PGM header: not a PGM image; only P2 and P5 graymaps are read"},
    {"empty", "", "bad PGM header: empty input: no PGM image"},
    {"colour_pnm", "P6\n1 1\n255\n\x01\x02\x03",
     "bad PGM header: not a PGM image: it is a colour (PPM) image; only P2 and P5 graymaps are "
     "read"},
    {"bitmap_pnm", "P4\n8 1\n\xff", "bad PGM header: not a PGM image: it is a bitmap (PBM) image; "
                                    "only P2 and P5 graymaps are read"},
    {"arbitrary_map", "P7\nWIDTH 1\n", "bad PGM header: not a PGM image: it is an arbitrary map "
                                       "(PAM) image; only P2 and P5 graymaps are read"},
    {"pgm_bad_width", "P5 x 1 255\n", "bad PGM header: the width is not a number"},
    {"png", "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR"s,
     "PNG image: convert it with `ffmpeg -i in.png -pix_fmt gray16be out.pgm`"},
    {"gzip", "\x1f\x8b\x08\0\0\0"s,
     "gzip-compressed data: decompress it first: `gzip -dc in.gz | korvind ...`"},
    // Cut short in its magic number: unknown bytes.
    {"npy_magic_cut", "\x93NUMP",
     "bad PGM header: not a PGM image; only P2 and P5 graymaps are read"},
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class WholeReason : public ::testing::TestWithParam<refusal_case> {};

TEST_P(WholeReason, IsOneLineWordForWord) {
  const refusal_case& c = GetParam();
  for (bool through_pipe : {false, true}) {
    SCOPED_TRACE(through_pipe ? "pipe" : "file");
    // Declared before the stream is chosen and destroyed at the end of each turn. It closes its
    // own read end, which is why the test closes the stream on the file pass alone.
    pipe_input piped(through_pipe ? c.bytes : "");
    std::FILE* in = through_pipe ? piped.in : open_bytes(c.bytes);
    const read_result got = read_all(in);
    // No header was accepted, so the refusal came before any row was asked for, and why carries no
    // row number.
    EXPECT_TRUE(got.headers.empty());
    EXPECT_EQ(got.why, c.reason);
    if (!through_pipe) std::fclose(in);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, WholeReason, ::testing::ValuesIn(whole_reasons),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageRead, TiffFromAPipeIsRefusedWithWhatToDo) {
  // Ten bytes are enough for the sniffer to say TIFF. The rest of the file is nonsense, but the
  // refusal comes before it matters.
  pipe_input piped("II*\0\x08\0\0\0\0\0"s);
  const read_result got = read_all(piped.in);
#if KORVIND_TIFF_BUILT
  EXPECT_EQ(got.why, "TIFF is read from a file, not a pipe: give the file name");
#else
  EXPECT_EQ(got.why,
            "this korvind was built without TIFF input (libtiff was not found when it was built): "
            "convert the file to PGM or NPY, or rebuild korvind with libtiff-dev installed");
#endif
}

// ------------------------------------------------------------------- PGM

TEST(ImageRead, PgmStreamGivesTheSamplesAndStopsAtEachImagesEnd) {
  // The images are 3 x 2, 1 x 2 and 1 x 1, one plain and two raw, with a different maxval each.
  const std::vector<std::uint32_t> a = {1, 2, 3, 4, 5, 9}, b = {3, 65535}, c = {7};
  const std::string first = "P2 3 2 9 1 2 3\n4 5 9";
  // What lies between images varies: a newline with a comment line, then a single space. The raw
  // samples of the second image are two bytes each, high byte first: 00 03 is 3 and ff ff is
  // 65535. The s suffix keeps the zero byte.
  const std::string bytes = first + "\n# next\nP5 1 2 65535\n\x00\x03\xff\xff P5 1 1 255\n\x07"s;
  for (bool through_pipe : {false, true}) {
    SCOPED_TRACE(through_pipe ? "pipe" : "file");
    pipe_input piped(through_pipe ? bytes : "");
    std::FILE* in = through_pipe ? piped.in : open_bytes(bytes);
    // One row at a time, with a pad of 4 bytes, which is one u32 sample and so keeps the rows
    // aligned.
    const read_result got = read_all(in, 1, 4);
    EXPECT_EQ(got.why, "");
    ASSERT_EQ(got.images.size(), 3u);
    EXPECT_EQ(got.images[0], gray_bytes(a));
    EXPECT_EQ(got.images[1], gray_bytes(b));
    EXPECT_EQ(got.images[2], gray_bytes(c));
    EXPECT_EQ(got.headers[1].maxval, 65535u);
    EXPECT_EQ(got.headers[2].type, sample_type::u32);
    EXPECT_EQ(got.headers[2].format, image_format::pgm);
    if (!through_pipe) std::fclose(in);
  }
}

TEST(ImageRead, PgmRowFailureKeepsTheReadersReason) {
  // The fourth sample, 0xc8, is 200 and lies in row 2, column 2. The reader words the sample and
  // its column; read_all puts the row in front, from top = 1 and done = 0.
  const std::string bytes = "P5 2 2 100\n\x01\x02\x03\xc8"s;
  std::FILE* in = open_bytes(bytes);
  const read_result got = read_all(in, 1);
  EXPECT_EQ(got.why, "row 2: sample 200 in column 2 is above maxval 100");
  std::fclose(in);
}

// ------------------------------------------------------------- NPY, good

struct npy_case {
  const char* name;
  // The first character is the byte order and make_case goes by it. The size of a sample comes
  // from type instead, so the two fields must agree.
  const char* descr;
  sample_type type;
  // 1 is not the same as 0: it writes a 3-D shape with a single frame, such as (1, 2, 6).
  int frames;  // 0: a 2-D array
  bool fortran;
  int major;   // format version
  int cols;
  int rows;
};

const npy_case npy_cases[] = {
    {"u8", "|u1", sample_type::u8, 0, false, 1, 5, 3},
    {"u8_little_said", "<u1", sample_type::u8, 0, false, 1, 5, 3},
    {"u16_little", "<u2", sample_type::u16, 0, false, 1, 5, 3},
    {"u16_big", ">u2", sample_type::u16, 0, false, 1, 5, 3},
    {"u16_native", "=u2", sample_type::u16, 0, false, 1, 5, 3},
    {"u32_little", "<u4", sample_type::u32, 0, false, 1, 5, 3},
    {"u32_big", ">u4", sample_type::u32, 0, false, 1, 5, 3},
    {"f32_little", "<f4", sample_type::f32, 0, false, 1, 5, 3},
    {"f32_big", ">f4", sample_type::f32, 0, false, 1, 5, 3},
    {"f64_little", "<f8", sample_type::f64, 0, false, 1, 5, 3},
    {"f64_big", ">f8", sample_type::f64, 0, false, 1, 5, 3},
    {"version_2", "<u2", sample_type::u16, 0, false, 2, 5, 3},
    {"version_3", ">f4", sample_type::f32, 0, false, 3, 5, 3},
    {"frames_u8", "|u1", sample_type::u8, 4, false, 1, 5, 3},
    {"frames_u16_big", ">u2", sample_type::u16, 3, false, 1, 4, 7},
    {"frames_f64", "<f8", sample_type::f64, 2, false, 1, 3, 2},
    {"one_frame", "<u2", sample_type::u16, 1, false, 1, 6, 2},
    {"fortran_u16", "<u2", sample_type::u16, 0, true, 1, 5, 3},
    {"fortran_f64_big", ">f8", sample_type::f64, 0, true, 1, 7, 9},
    {"fortran_u8_one_row", "|u1", sample_type::u8, 0, true, 1, 9, 1},
    {"fortran_u32_one_column", ">u4", sample_type::u32, 0, true, 1, 1, 9},
    {"one_pixel", "<f4", sample_type::f32, 0, false, 1, 1, 1},
    {"no_rows", "<u2", sample_type::u16, 0, false, 1, 4, 0},
    {"no_columns", "<u2", sample_type::u16, 0, false, 1, 0, 4},
};

void PrintTo(const npy_case& c, std::ostream* os) { *os << c.name; }

struct npy_file {
  std::string bytes;
  // Always row by row and in this machine's order, however the file stores them.
  std::vector<std::string> frames;  // native bytes of each image
};

// Builds the wanted images first, then derives the file from them by transposing and swapping, so
// the expected bytes never pass through the reader under test.
npy_file make_case(const npy_case& c, std::uint32_t seed) {
  const std::size_t size = sample_size(c.type);
  const int frames = std::max(c.frames, 1);
  const std::size_t frame_samples =
      static_cast<std::size_t>(c.cols) * static_cast<std::size_t>(c.rows);
  npy_file f;
  std::string data;
  for (int k = 0; k < frames; ++k) {
    // Each frame has its own seed, so frames that come back in the wrong order, or one given
    // twice, do not compare equal.
    f.frames.push_back(random_bytes(frame_samples, size, seed + static_cast<std::uint32_t>(k)));
    // Just the file's data is turned to column order; f.frames keeps the rows as the reader should
    // give them.
    data += c.fortran ? column_major(f.frames.back(), c.rows, c.cols, size) : f.frames.back();
  }
  const bool big = c.descr[0] == '>' || (c.descr[0] == '=' && !host_little);
  // True when the file's order differs from this machine's. On a little-endian host big must be
  // true, on a big-endian one false. For '=' big is the opposite of host_little, so nothing is
  // swapped.
  if (big == host_little) data = swapped(data, size);
  const std::string shape =
      c.frames > 0 ? "(" + std::to_string(c.frames) + ", " + std::to_string(c.rows) + ", " +
                         std::to_string(c.cols) + ")"
                   : "(" + std::to_string(c.rows) + ", " + std::to_string(c.cols) + ")";
  f.bytes = make_npy(c.descr, shape, c.fortran, data, c.major);
  return f;
}

class NpyGood : public ::testing::TestWithParam<npy_case> {};

// Windows of 1, 4 and 100 rows cover one row a call, a window that may not divide the image, and
// one taller than any image in the table. The results are compared as bytes, because as floats a
// NaN would differ from itself and -0.0 would equal 0.0.
TEST_P(NpyGood, GivesEveryFrameAsStoredInThisMachinesOrder) {
  const npy_case& c = GetParam();
  const npy_file f = make_case(c, 11);
  // Row at a time and padded, and a window at a time and packed; from a file
  // and from a pipe.
  for (const auto& [window, pad] : {std::pair<int, std::size_t>{1, 8}, {4, 0}, {100, 0}}) {
    for (bool through_pipe : {false, true}) {
      SCOPED_TRACE("window " + std::to_string(window) + (through_pipe ? ", pipe" : ", file"));
      pipe_input piped(through_pipe ? f.bytes : "");
      std::FILE* in = through_pipe ? piped.in : open_bytes(f.bytes);
      const read_result got = read_all(in, window, pad);
      EXPECT_EQ(got.why, "");
      // Must stop the test on a mismatch, since the loop below indexes headers and images by
      // frame.
      ASSERT_EQ(got.images.size(), f.frames.size());
      for (std::size_t k = 0; k < f.frames.size(); ++k) {
        EXPECT_EQ(got.headers[k].cols, c.cols);
        EXPECT_EQ(got.headers[k].rows, c.rows);
        EXPECT_EQ(got.headers[k].type, c.type);
        EXPECT_EQ(got.headers[k].format, image_format::npy);
        EXPECT_EQ(got.headers[k].maxval, type_maxval(c.type));
        // Bit for bit: NaN payloads and signed zeros too.
        EXPECT_TRUE(got.images[k] == f.frames[k]) << "frame " << k + 1;
      }
      if (!through_pipe) std::fclose(in);
    }
  }
  // PGM holds whole numbers up to 65535, so u32 and the float types have no counterpart to compare
  // with.
  if (c.type != sample_type::u8 && c.type != sample_type::u16) return;
  // The same image as PGM gives the same samples and maxval.
  std::FILE* in = open_bytes(f.bytes);
  const read_result npy = read_all(in);
  std::fclose(in);
  const std::size_t size = sample_size(c.type);
  for (std::size_t k = 0; k < f.frames.size(); ++k) {
    const std::vector<std::uint32_t> samples = widened(f.frames[k], size);
    // The maxval is the largest value of the type, so no random sample can be above it and be
    // refused. The cases without rows or columns are u16 and come through here as well.
    const std::string pgm = make_pgm(c.cols, c.rows, size == 1 ? 255 : 65535, samples);
    std::FILE* pin = open_bytes(pgm);
    const read_result from_pgm = read_all(pin);
    std::fclose(pin);
    ASSERT_EQ(from_pgm.why, "");
    // The PGM reader hands over u32 whatever the maxval, while NPY keeps the stored type, so the
    // NPY side is widened before comparing.
    EXPECT_EQ(widened(npy.images[k], size), as_u32(from_pgm.images[0]));
    EXPECT_EQ(npy.headers[k].maxval, from_pgm.headers[0].maxval);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, NpyGood, ::testing::ValuesIn(npy_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NpyRead, ArraysOneAfterAnotherAreReadInTurn) {
  // A 2-D array, a 3-D one of two frames and a Fortran-order one, as
  // repeated numpy.save calls on one file write them.
  const npy_case parts[] = {
      {"a", "<f4", sample_type::f32, 0, false, 1, 3, 2},
      {"b", ">u2", sample_type::u16, 2, false, 2, 4, 3},
      {"c", "<f8", sample_type::f64, 0, true, 1, 2, 5},
  };
  std::string bytes;
  std::vector<std::string> frames;
  for (const npy_case& p : parts) {
    // The length so far serves as the seed, so each array gets other data.
    const npy_file f = make_case(p, static_cast<std::uint32_t>(bytes.size()));
    bytes += f.bytes;
    frames.insert(frames.end(), f.frames.begin(), f.frames.end());
  }
  for (bool through_pipe : {false, true}) {
    SCOPED_TRACE(through_pipe ? "pipe" : "file");
    pipe_input piped(through_pipe ? bytes : "");
    std::FILE* in = through_pipe ? piped.in : open_bytes(bytes);
    const read_result got = read_all(in, 2);
    EXPECT_EQ(got.why, "");
    // One image from the first array, two from the second and one from the third. Entries 1 and 3,
    // checked below, are thus the first images after a change of array, where type, byte order and
    // version must all be taken afresh.
    ASSERT_EQ(got.images.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_TRUE(got.images[k] == frames[k]) << k;
    EXPECT_EQ(got.headers[1].type, sample_type::u16);
    EXPECT_EQ(got.headers[3].type, sample_type::f64);
    if (!through_pipe) std::fclose(in);
  }
}

TEST(NpyRead, StopsAtTheEndOfEachImage) {
  // Nothing of the next array is read ahead with an image's rows.
  const npy_file a = make_case({"a", "<u2", sample_type::u16, 0, false, 1, 3, 2}, 1);
  // The start of another array follows, so a reader that took too much would have bytes to take
  // and would be caught by the position.
  const std::string bytes = a.bytes + "\x93NUMPY";
  std::FILE* in = open_bytes(bytes);
  image_reader reader;
  reader.in = in;
  image_header h;
  std::string why;
  ASSERT_TRUE(read_image_header(&reader, &h, &why)) << why;
  // Far more than the image's 2 rows: a large batch must not make the reader go past the end of
  // the image.
  reader.batch_rows = 100;
  std::uint16_t rows[6];
  // The stride of 6 bytes is 3 columns of 2 bytes, with no padding.
  ASSERT_EQ(read_image_rows(&reader, rows, 6, 2, &why), 2) << why;
  // ftell gives the position as the program has read it, not how far the C library has buffered,
  // so it shows exactly what the reader consumed.
  EXPECT_EQ(std::ftell(in), static_cast<long>(a.bytes.size()));
  // More rows than the image has are not read.
  EXPECT_EQ(read_image_rows(&reader, rows, 6, 1, &why), 0);
  EXPECT_EQ(why, "the image has no more rows");
  EXPECT_EQ(std::ftell(in), static_cast<long>(a.bytes.size()));
  std::fclose(in);
}

TEST(NpyRead, FloatsComeThroughUntouched) {
  const float inf = std::numeric_limits<float>::infinity();
  // 1e-45f rounds to the smallest subnormal float, which would turn into zero if it passed through
  // arithmetic that flushes subnormals.
  const float values[] = {std::numeric_limits<float>::quiet_NaN(), -inf, -0.0f, 1e-45f, inf, 3.5f};
  // Kept as bytes so that the final comparison is of bit patterns. The header names this machine's
  // own order, so no swap is due and any difference would come from the reader.
  const std::string data(reinterpret_cast<const char*>(values), sizeof values);
  const std::string bytes = make_npy(host_little ? "<f4" : ">f4", "(2, 3)", false, data);
  std::FILE* in = open_bytes(bytes);
  const read_result got = read_all(in);
  std::fclose(in);
  ASSERT_EQ(got.why, "");
  EXPECT_TRUE(got.images[0] == data);
}

// ------------------------------------------------------- NPY, refusals

std::string npy_of(const std::string& descr, const std::string& shape, bool fortran = false,
                   std::size_t data_bytes = 0) {
  // Most refusals are decided from the header, so the data is empty unless a case asks for some;
  // its bytes are mere filler.
  return make_npy(descr, shape, fortran, std::string(data_bytes, '\x01'));
}

// Like make_npy, with the header's text as given.
std::string npy_text(const std::string& text, int major = 1, int minor = 0) {
  std::string out = "\x93NUMPY";
  out += static_cast<char>(major);
  out += static_cast<char>(minor);
  // The length of the text as two bytes, low byte first: 300 is written as 0x2c 0x01. This is the
  // version 1 layout, so text must stay below 65536 bytes. The case for version 4 is refused for
  // its version, whatever its length field holds.
  out += static_cast<char>(text.size() & 0xff);
  out += static_cast<char>(text.size() >> 8);
  return out + text;
}

// A reason may be just the beginning of the message. In header_too_long the length is four bytes,
// low first: 00 00 20 00 is 0x200000, or 2097152. In fortran_cut, 2 x 3 samples of 2 bytes need 12
// bytes and 11 are given.
const refusal_case npy_refusals[] = {
    {"int8", npy_of("|i1", "(2, 2)", false, 4),
     "NPY array of int8 samples: convert them with numpy's astype(np.uint8) after removing "
     "negative values"},
    {"int16", npy_of("<i2", "(2, 2)", false, 8),
     "NPY array of int16 samples: convert them with numpy's astype(np.uint16) after removing "
     "negative values"},
    {"int32", npy_of(">i4", "(2, 2)", false, 16),
     "NPY array of int32 samples: convert them with numpy's astype(np.uint32)"},
    {"int64", npy_of("<i8", "(2, 2)"),
     "NPY array of int64 samples: convert them with numpy's astype(np.uint32) after removing "
     "negative values, if they stay below 2**32, or else with astype(np.float64)"},
    {"uint64", npy_of("<u8", "(2, 2)"), "NPY array of uint64 samples"},
    {"float16", npy_of("<f2", "(2, 2)"),
     "NPY array of float16 samples: convert them with numpy's astype(np.float32)"},
    {"float128", npy_of("<f16", "(2, 2)"),
     "NPY array of float128 samples: convert them with numpy's astype(np.float64)"},
    {"bool", npy_of("|b1", "(2, 2)"),
     "NPY array of bool samples: convert them with numpy's astype(np.uint8)"},
    {"complex", npy_of("<c8", "(2, 2)"),
     "NPY array of complex64 samples: korvind reads real images; save np.abs(a) or a.real"},
    {"object", npy_of("|O", "(2, 2)"), "NPY array of Python objects"},
    {"unicode", npy_of("<U5", "(2, 2)"),
     "NPY array of '<U5' samples: korvind reads arrays of uint8, uint16, uint32, float32 and "
     "float64"},
    {"datetime", npy_of("<M8[ns]", "(2, 2)"), "NPY array of '<M8[ns]' samples"},
    {"structured",
     npy_text("{'descr': [('a', '<f4'), ('b', '<u2')], 'fortran_order': False, 'shape': (2, 2)}"),
     "NPY array of a structured dtype: save one numeric field of it, e.g. np.save(f, a['name'])"},
    {"one_dimension", npy_of("<u2", "(6,)"),
     "NPY array of 1 dimension (6,): korvind reads 2 (an image) or 3 (frames of images)"},
    {"no_dimension", npy_of("<u2", "()"), "NPY array of 0 dimensions ()"},
    {"four_dimensions", npy_of("<u2", "(1, 2, 3, 4)"), "NPY array of 4 dimensions (1, 2, 3, 4)"},
    {"fortran_frames", npy_of("<u2", "(2, 3, 4)", true),
     "NPY array of 3 dimensions in Fortran order: its frames cannot be read one at a time; save "
     "it in C order (np.ascontiguousarray(a))"},
    {"no_frames", npy_of("<u2", "(0, 3, 4)"), "NPY array of 0 frames (0, 3, 4): no image in it"},
    {"empty_frames", npy_of("<u2", "(5, 0, 4)"),
     "NPY array of empty frames (5, 0, 4): no image in them"},
    {"side_too_large", npy_of("<u2", "(2147483648, 1)"),
     "NPY array too large: shape (2147483648, 1) has a side above 2147483647"},
    {"bytes_overflow", npy_of("<f8", "(2147483647, 2147483647, 2147483647)"),
     "NPY array too large: shape (2147483647, 2147483647, 2147483647) holds more than 2**63 bytes"},
    {"shape_number_overflows", npy_of("<u2", "(99999999999999999999999, 1)"),
     "bad NPY header: a number in its shape is too large"},
    {"version_4", npy_text("{}", 4),
     "bad NPY header: version 4.0 is not read (1.0, 2.0 and 3.0 are)"},
    {"version_1_1", npy_text("{}", 1, 1), "bad NPY header: version 1.1 is not read"},
    {"header_too_long", "\x93NUMPY\x02\x00\x00\x00\x20\x00"s,
     "bad NPY header: its text is 2097152 bytes long; at most 1 MiB is read"},
    {"no_byte_order", npy_of("|u2", "(2, 2)"), "bad NPY header: dtype '|u2' names no byte order"},
    {"no_shape", npy_text("{'descr': '<u2', 'fortran_order': False}"),
     "bad NPY header: it names no 'shape'"},
    {"twice_descr",
     npy_text("{'descr': '<u2', 'descr': '<u2', 'fortran_order': False, 'shape': (1, 1)}"),
     "bad NPY header: unexpected key 'descr'"},
    {"unknown_key", npy_text("{'descr': '<u2', 'fortran_order': False, 'shape': (1, 1), 'x\n': 1}"),
     "bad NPY header: unexpected key 'x?' in its dictionary"},
    {"not_a_dict", npy_text("['descr']"), "bad NPY header: its text is not a dictionary"},
    {"order_not_bool", npy_text("{'descr': '<u2', 'fortran_order': 0, 'shape': (1, 1)}"),
     "bad NPY header: 'fortran_order' is neither True nor False"},
    {"shape_negative", npy_of("<u2", "(-1, 2)"), "bad NPY header: 'shape' is not a tuple of sizes"},
    {"bytes_after_dict", npy_text("{'descr': '<u2', 'fortran_order': False, 'shape': (1, 1)} x"),
     "bad NPY header: bytes follow its dictionary"},
    {"cut_in_prelude", "\x93NUMPY\x01\x00\x40"s,
     "bad NPY header: input ends before the end of the header"},
    {"cut_in_text", npy_of("<u2", "(2, 2)").substr(0, 30),
     "bad NPY header: input ends before the end of the header"},
    {"fortran_cut", npy_of("<u2", "(2, 3)", true, 11),
     "NPY array in Fortran order: input ends before its last sample (it is read whole before its "
     "first row)"},
};

class NpyRefused : public ::testing::TestWithParam<refusal_case> {};

TEST_P(NpyRefused, SaysWhatAndWhatToDo) {
  const refusal_case& c = GetParam();
  std::FILE* in = open_bytes(c.bytes);
  const read_result got = read_all(in);
  // This holds for fortran_cut too, although its header is well formed: such an array is read
  // whole at the header step, so missing data is found before any row is asked for.
  EXPECT_TRUE(got.headers.empty());
  // substr stops at the end of why when that is shorter than the wanted reason, and the comparison
  // then fails as it should.
  EXPECT_EQ(got.why.substr(0, std::strlen(c.reason)), c.reason) << got.why;
  // A reason must stay on one line even when it quotes the file: the key in unknown_key contains a
  // newline, which is shown as '?'.
  EXPECT_EQ(got.why.find('\n'), std::string::npos);
  std::fclose(in);
}

INSTANTIATE_TEST_SUITE_P(Table, NpyRefused, ::testing::ValuesIn(npy_refusals),
                         [](const auto& info) { return std::string(info.param.name); });

struct cut_case {
  const char* name;
  int frames;      // 0: 2-D
  std::size_t keep_samples;  // of the data, the samples kept
  // The images that must come back complete. The one that was cut may follow them in the result,
  // with fewer rows.
  std::size_t images_whole;
  const char* reason;
};

// For frames_mid_fourth 3 * 8 + 4 + 1 = 29 samples are kept: three whole frames, the first row of
// the fourth and one sample of its second row, hence row 2. In frames_between the cut falls
// exactly on a frame's end, so no row is named.
const cut_case cut_cases[] = {
    // 4 x 2 images of u16: 8 samples a frame, 4 a row.
    {"plain_mid_row", 0, 6, 0, "row 2: input ends before the end of the row"},
    {"plain_no_data", 0, 0, 0, "row 1: input ends before the end of the row"},
    {"frames_in_first", 10, 5, 0,
     "row 2: truncated in frame 1 of 10: input ends before the end of the row"},
    {"frames_mid_fourth", 10, 3 * 8 + 4 + 1, 3,
     "row 2: truncated after frame 3 of 10: input ends before the end of the row"},
    {"frames_between", 10, 3 * 8, 3, "truncated after frame 3 of 10: the input ends there"},
};

void PrintTo(const cut_case& c, std::ostream* os) { *os << c.name; }

class NpyCut : public ::testing::TestWithParam<cut_case> {};

TEST_P(NpyCut, ReadsTheWholeFramesThenSaysWhere) {
  const cut_case& c = GetParam();
  const npy_file f = make_case({"cut", "<u2", sample_type::u16, c.frames, false, 1, 4, 2}, 3);
  // A frame is 4 x 2 samples of 2 bytes, 16 bytes. Taking the data off the end of the file finds
  // where it starts without knowing how long the header is.
  const std::size_t data_at = f.bytes.size() - static_cast<std::size_t>(std::max(c.frames, 1)) * 16;
  const std::string bytes = f.bytes.substr(0, data_at + c.keep_samples * 2);
  for (bool through_pipe : {false, true}) {
    SCOPED_TRACE(through_pipe ? "pipe" : "file");
    pipe_input piped(through_pipe ? bytes : "");
    std::FILE* in = through_pipe ? piped.in : open_bytes(bytes);
    const read_result got = read_all(in, 1);
    EXPECT_EQ(got.why, c.reason);
    // At least, not exactly: read_all also records the image it failed in, so frames_mid_fourth
    // gives 4 images of which 3 are whole, and frames_between gives 3.
    ASSERT_GE(got.images.size(), c.images_whole);
    for (std::size_t k = 0; k < c.images_whole; ++k) EXPECT_TRUE(got.images[k] == f.frames[k]);
    if (!through_pipe) std::fclose(in);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, NpyCut, ::testing::ValuesIn(cut_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Once an input has begun as NPY, what follows an array must be another NPY header. Even a single
// newline is refused, and so is a valid PGM image, because the format is not told afresh between
// arrays.
TEST(NpyRead, BytesAfterTheLastArrayAreAnotherHeader) {
  const npy_file f = make_case({"a", "<u2", sample_type::u16, 0, false, 1, 2, 2}, 1);
  const std::string newline = f.bytes + "\n";
  std::FILE* in = open_bytes(newline);
  const read_result got = read_all(in);
  // The array before the stray byte is still delivered; the refusal comes when the next header is
  // asked for.
  EXPECT_EQ(got.images.size(), 1u);
  EXPECT_EQ(got.why, "bad NPY header: not an NPY array: it does not begin with \\x93NUMPY");
  std::fclose(in);
  const std::string junk = f.bytes + "P5 1 1 255\n\x01";
  in = open_bytes(junk);
  EXPECT_EQ(read_all(in).why,
            "bad NPY header: not an NPY array: it does not begin with \\x93NUMPY");
  std::fclose(in);
}

}  // namespace
}  // namespace korvind
