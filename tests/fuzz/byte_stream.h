#ifndef KORVIND_TESTS_FUZZ_BYTE_STREAM_H
#define KORVIND_TESTS_FUZZ_BYTE_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace korvind {

// A read-only stream over data[0 .. size), which must outlive it. Unlike
// fmemopen it accepts size 0, which is the empty-input case.
std::FILE* open_byte_stream(const std::uint8_t* data, std::size_t size);

// A read-only stream over data[0 .. size) that can seek, as a file can:
// what a TIFF needs. data must outlive it.
std::FILE* open_seekable_bytes(const std::uint8_t* data, std::size_t size);

// A write-only stream that appends what is written to *bytes and sets
// *closed when it is closed. Both must outlive the stream.
std::FILE* open_capturing_sink(std::string* bytes, bool* closed);

}  // namespace korvind

#endif
