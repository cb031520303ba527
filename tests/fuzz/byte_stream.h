#ifndef KORVIND_TESTS_FUZZ_BYTE_STREAM_H
#define KORVIND_TESTS_FUZZ_BYTE_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace korvind {

// A read-only stream over data[0 .. size), which must outlive it. Unlike
// fmemopen it accepts size 0, which is the empty-input case.
std::FILE* open_byte_stream(const std::uint8_t* data, std::size_t size);

// A write-only stream that keeps no bytes but counts them in *written and
// sets *closed when it is closed. Both must outlive the stream.
std::FILE* open_counting_sink(std::size_t* written, bool* closed);

}  // namespace korvind

#endif
