#ifndef KORVIND_IMAGELIB_INPUT_SNIFF_H
#define KORVIND_IMAGELIB_INPUT_SNIFF_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace korvind {

// What an input's first bytes say it is. Known files korvind does not read
// (PNG, JPEG, FITS, compressed data, ...) are refused with a reason that
// names them and says what to do; bytes that match nothing known go to the
// PGM reader, whose reason ("not a PGM image...") covers them and names the
// other netpbm kinds.
enum class input_kind {
  undecided,  // a longer prefix could still match a known signature
  pgm,        // "P2" or "P5"
  npy,        // "\x93NUMPY"
  tiff,       // classic or BigTIFF, either byte order
  refused,    // a known format that is not read: see the reason
  unknown,    // matches nothing known
};

struct sniff_result {
  input_kind kind = input_kind::undecided;
  const char* reason = nullptr;  // refused: what it is and what to do
};

// Core: the first size bytes of an input. undecided only while more bytes
// could change the answer; a caller whose input has ended takes undecided as
// unknown. No I/O.
sniff_result sniff_bytes(const unsigned char* p, std::size_t size);

// Reads from in, a byte at a time, just the bytes that tell its format, and
// appends them to *held: in may be a pipe, so the reader that follows takes
// these bytes from *held before reading on. Never undecided: an input that
// ends (or fails) early is unknown, with what it had in *held.
sniff_result sniff_stream(std::FILE* in, std::string* held);

}  // namespace korvind

#endif
