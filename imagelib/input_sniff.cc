/*
 * Tells an input's format by comparing its first bytes with a table of signatures. sniff_bytes
 * holds the rule and does no I/O; sniff_stream feeds it one byte more each time it answers
 * undecided, and keeps the bytes in *held for the reader that follows. The longest signature is 12
 * bytes, so a stream that starts with *held empty gives up at most 12 bytes before the answer is
 * settled. A new format needs just a new table entry, as long as its signature neither begins
 * another nor is begun by one.
 */
#include "imagelib/input_sniff.h"

#include <cstring>

namespace korvind {

namespace {

// One row of the table. reason is null for the kinds that are read and is passed on unchanged in
// the result, so it must point to text that outlives the call, as a string literal does.
struct signature {
  const char* bytes;
  std::size_t size;  // the signatures hold NULs
  input_kind kind;
  const char* reason;
};

// sizeof counts the NULs inside a literal, where strlen would stop at the first; the 1 taken off
// is the literal's own terminator. It needs a literal, since sizeof a pointer would give the
// pointer's size. A hex escape takes in any hex digits after it, so a literal must be split where
// one follows, as the xz entry does before its 7.
#define KORVIND_SIGNATURE(bytes) bytes, sizeof(bytes) - 1

// No signature is a prefix of another, so the first that matches decides and
// the order is free. Commands in the reasons are examples a user can run as
// they stand, with their own file names.
const signature signatures[] = {
    {KORVIND_SIGNATURE("P2"), input_kind::pgm, nullptr},
    {KORVIND_SIGNATURE("P5"), input_kind::pgm, nullptr},
    {KORVIND_SIGNATURE("\x93NUMPY"), input_kind::npy, nullptr},
    {KORVIND_SIGNATURE("II*\0"), input_kind::tiff, nullptr},
    {KORVIND_SIGNATURE("MM\0*"), input_kind::tiff, nullptr},
    {KORVIND_SIGNATURE("II+\0"), input_kind::tiff, nullptr},
    {KORVIND_SIGNATURE("MM\0+"), input_kind::tiff, nullptr},
    {KORVIND_SIGNATURE("\x89PNG\r\n\x1a\n"), input_kind::refused,
     "PNG image: convert it with `ffmpeg -i in.png -pix_fmt gray16be out.pgm`"},
    {KORVIND_SIGNATURE("\xff\xd8\xff"), input_kind::refused,
     "JPEG image: its lossy compression has changed the samples already; if nothing better "
     "is at hand, convert it with `ffmpeg -i in.jpg -pix_fmt gray out.pgm`"},
    {KORVIND_SIGNATURE("GIF87a"), input_kind::refused,
     "GIF image: convert it with `ffmpeg -i in.gif -pix_fmt gray out.pgm`"},
    {KORVIND_SIGNATURE("GIF89a"), input_kind::refused,
     "GIF image: convert it with `ffmpeg -i in.gif -pix_fmt gray out.pgm`"},
    {KORVIND_SIGNATURE("BM"), input_kind::refused,
     "BMP image: convert it with `ffmpeg -i in.bmp -pix_fmt gray out.pgm`"},
    {KORVIND_SIGNATURE("\0\0\0\x0cjP  \r\n\x87\n"), input_kind::refused,
     "JPEG 2000 image: convert it with `ffmpeg -i in.jp2 -pix_fmt gray16be out.pgm`"},
    {KORVIND_SIGNATURE("\xff\x4f\xff\x51"), input_kind::refused,
     "JPEG 2000 codestream: convert it with `ffmpeg -i in.j2k -pix_fmt gray16be out.pgm`"},
    {KORVIND_SIGNATURE("Pf"), input_kind::refused,
     "PFM float image: save it as NPY or as 32-bit float TIFF"},
    {KORVIND_SIGNATURE("PF"), input_kind::refused,
     "colour PFM float image: save one channel as NPY or as 32-bit float TIFF"},
    {KORVIND_SIGNATURE("v/1\x01"), input_kind::refused,
     "OpenEXR image: save it as NPY or as 32-bit float TIFF"},
    {KORVIND_SIGNATURE("SIMPLE  ="), input_kind::refused,
     "FITS file: save its image as NPY, e.g. "
     "`np.save('out.npy', astropy.io.fits.getdata('in.fits'))`"},
    {KORVIND_SIGNATURE("\x89HDF\r\n\x1a\n"), input_kind::refused,
     "HDF5 file: save the dataset as NPY, e.g. "
     "`np.save('out.npy', h5py.File('in.h5')['name'][...])`"},
    {KORVIND_SIGNATURE("PK\x03\x04"), input_kind::refused,
     "zip archive (an .npz holds its arrays so): take one array out first: "
     "`unzip -p in.npz name.npy | korvind ...`"},
    {KORVIND_SIGNATURE("\x1f\x8b"), input_kind::refused,
     "gzip-compressed data: decompress it first: `gzip -dc in.gz | korvind ...`"},
    {KORVIND_SIGNATURE("\x28\xb5\x2f\xfd"), input_kind::refused,
     "zstd-compressed data: decompress it first: `zstd -dc in.zst | korvind ...`"},
    {KORVIND_SIGNATURE("\xfd" "7zXZ\0"), input_kind::refused,
     "xz-compressed data: decompress it first: `xz -dc in.xz | korvind ...`"},
    {KORVIND_SIGNATURE("BZh"), input_kind::refused,
     "bzip2-compressed data: decompress it first: `bzip2 -dc in.bz2 | korvind ...`"},
    {KORVIND_SIGNATURE("\x04\x22\x4d\x18"), input_kind::refused,
     "lz4-compressed data: decompress it first: `lz4 -dc in.lz4 | korvind ...`"},
};

#undef KORVIND_SIGNATURE

}  // namespace

sniff_result sniff_bytes(const unsigned char* p, std::size_t size) {
  bool could_match = false;
  for (const signature& s : signatures) {
    // Only the part that both have is compared. With "P" alone, n is 1 and "P2" could still match;
    // with "P2", n equals the signature's size and decides; with "Px", no entry is left and the
    // result is unknown. An empty input agrees with every entry over 0 bytes, so it is undecided.
    const std::size_t n = size < s.size ? size : s.size;
    if (std::memcmp(p, s.bytes, n) != 0) continue;
    if (n == s.size) return sniff_result{s.kind, s.reason};
    could_match = true;
  }
  return sniff_result{could_match ? input_kind::undecided : input_kind::unknown, nullptr};
}

sniff_result sniff_stream(std::FILE* in, std::string* held) {
  for (;;) {
    // Taken afresh on each pass, since push_back may move the string's storage.
    const auto* p = reinterpret_cast<const unsigned char*>(held->data());
    const sniff_result said = sniff_bytes(p, held->size());
    if (said.kind != input_kind::undecided) return said;
    const int c = std::getc(in);
    if (c == EOF) return sniff_result{input_kind::unknown, nullptr};
    held->push_back(static_cast<char>(c));
  }
}

}  // namespace korvind
