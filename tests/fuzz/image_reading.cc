/*
 * Drives the image reader over a stream and aborts the process when a result breaks its contract,
 * so a fuzzer sees a crash. One reader serves the whole stream: each round takes a header, then
 * that image's rows window by window, then asks for another image. A header is kept before its
 * rows are read, so an image that fails partway leaves one more header than images.
 */
#include "tests/fuzz/image_reading.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imagelib/image_read.h"

namespace korvind {

namespace {

void check_reason(const std::string& why) {
  if (why.empty() || why.find('\n') != std::string::npos) std::abort();
}

void check_header(const image_header& h) {
  if (h.cols < 0 || h.rows < 0) std::abort();
  if (h.format == image_format::pgm) {
    if (h.type != sample_type::u32 || h.maxval < 1 || h.maxval > 65535) std::abort();
  } else if (h.maxval != type_maxval(h.type)) {
    std::abort();
  }
}

}  // namespace

// The window must be at least 1, or the row loop would not advance. The stream is left open for
// the caller to close.
images_read read_images_checked(std::FILE* in, int window, std::size_t pad,
                                std::size_t max_image_bytes, int max_images) {
  images_read got;
  image_reader reader;
  reader.in = in;
  for (int n = 0; n < max_images; ++n) {
    image_header h;
    if (!read_image_header(&reader, &h, &got.why)) {
      check_reason(got.why);
      return got;
    }
    check_header(h);
    const std::size_t size = sample_size(h.type);
    const std::size_t row_bytes = static_cast<std::size_t>(h.cols) * size;
    const std::uint64_t image_bytes = static_cast<std::uint64_t>(row_bytes) * h.rows;
    if ((h.cols == 0 && h.rows > 1000) || image_bytes > max_image_bytes) {
      got.capped = true;
      return got;
    }
    reader.batch_rows = window;
    got.headers.push_back(h);
    const std::size_t stride = row_bytes + pad;
    // Aligned for every sample type, and filled so that a row not written
    // shows; no more rows than the image has, whose rows may be wide beyond
    // any memory when there are none.
    const std::size_t buffered = static_cast<std::size_t>(std::min(window, h.rows));
    // An unwritten PGM sample reads as 0xa5a5a5a5, far above 65535, and so fails the maxval check
    // below. The extra word keeps the buffer non-empty for an image without rows.
    std::vector<std::uint64_t> memory((stride * buffered + 7) / 8 + 1, 0xa5a5a5a5a5a5a5a5u);
    auto* rows = reinterpret_cast<unsigned char*>(memory.data());
    std::string image;
    for (int top = 0; top < h.rows; top += window) {
      const int count = std::min(window, h.rows - top);
      const int done =
          read_image_rows(&reader, rows, static_cast<std::ptrdiff_t>(stride), count, &got.why);
      if (done < 0 || done > count) std::abort();
      for (int r = 0; r < done; ++r) {
        const unsigned char* row = rows + static_cast<std::size_t>(r) * stride;
        if (h.format == image_format::pgm) {
          for (int c = 0; c < h.cols; ++c) {
            std::uint32_t v;
            // Copied because pad can leave a row unaligned: 3 columns and pad 1 give a stride of
            // 13.
            std::memcpy(&v, row + 4 * static_cast<std::size_t>(c), 4);
            if (v > h.maxval) std::abort();
          }
        }
        // Leaves the padding out, so the result is the same for any pad.
        image.append(reinterpret_cast<const char*>(row), row_bytes);
      }
      if (done < count) {
        check_reason(got.why);
        return got;
      }
    }
    got.images.push_back(std::move(image));
    if (!another_image(&reader)) return got;
  }
  // Reached when another image follows the last one allowed; an input of exactly max_images
  // returns above, uncapped.
  got.capped = true;
  return got;
}

}  // namespace korvind
