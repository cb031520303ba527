/*
 * Presents memory as stdio streams through fopencookie callbacks, or fmemopen where seeking is
 * needed. A cookie stream carries a heap-allocated state struct that its callbacks share. Its
 * close callback frees that struct, so fclose must end the stream.
 */
#include "tests/fuzz/byte_stream.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>

namespace korvind {

namespace {

struct byte_source {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

ssize_t read_source(void* cookie, char* buffer, std::size_t wanted) {
  byte_source* s = static_cast<byte_source*>(cookie);
  // at never passes size, so the subtraction cannot wrap: with size 10, at 8 and wanted 4096, n is
  // 2, and the next call returns 0, which stdio takes as end of file.
  const std::size_t n = std::min(wanted, s->size - s->at);
  if (n > 0) std::memcpy(buffer, s->data + s->at, n);
  s->at += n;
  return static_cast<ssize_t>(n);
}

int close_source(void* cookie) {
  delete static_cast<byte_source*>(cookie);
  return 0;
}

struct capturing_sink {
  std::string* bytes;
  bool* closed;
};

ssize_t write_sink(void* cookie, const char* data, std::size_t size) {
  // stdio buffers, so *bytes is complete only after a flush or fclose.
  static_cast<capturing_sink*>(cookie)->bytes->append(data, size);
  return static_cast<ssize_t>(size);
}

int close_sink(void* cookie) {
  capturing_sink* s = static_cast<capturing_sink*>(cookie);
  *s->closed = true;
  delete s;
  return 0;
}

}  // namespace

std::FILE* open_byte_stream(const std::uint8_t* data, std::size_t size) {
  cookie_io_functions_t io = {};
  io.read = read_source;
  io.close = close_source;
  return fopencookie(new byte_source{data, size, 0}, "rb", io);
}

std::FILE* open_seekable_bytes(const std::uint8_t* data, std::size_t size) {
  // fmemopen takes no empty buffer, and an empty input is a case too.
  if (size == 0) return open_byte_stream(data, size);
  // The cast only satisfies fmemopen's void* parameter; mode "rb" keeps the stream from writing to
  // data.
  return fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
}

std::FILE* open_capturing_sink(std::string* bytes, bool* closed) {
  bytes->clear();
  *closed = false;
  cookie_io_functions_t io = {};
  io.write = write_sink;
  io.close = close_sink;
  return fopencookie(new capturing_sink{bytes, closed}, "wb", io);
}

}  // namespace korvind
