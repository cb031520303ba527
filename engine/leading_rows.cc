#include "engine/leading_rows.h"

#include <algorithm>
#include <cmath>
#include <vector>
#include <cstring>

#include "axis/find_axis.h"
#include "engine/faults.h"
#include "engine/settings_check.h"

namespace korvind {

namespace {

bool is_float(sample_type type) { return type == sample_type::f32 || type == sample_type::f64; }

// Copies n rows of block into to (width samples each), as 32-bit samples or
// as doubles. One loop per type, so that each is a plain widening copy.
void copy_rows(const rows_in& block, int n, std::size_t width, sample_type kept,
               unsigned char* to) {
  // Rows of no columns hold nothing, and both pointers may then be null,
  // which even a copy of 0 bytes may not be handed.
  if (width == 0) return;
  const std::size_t row_bytes = width * sample_size(kept);
  for (int r = 0; r < n; ++r) {
    const unsigned char* row = static_cast<const unsigned char*>(block.data) +
                               static_cast<std::ptrdiff_t>(r) * block.stride;
    unsigned char* out = to + static_cast<std::size_t>(r) * row_bytes;
    if (block.type == kept) {
      std::memcpy(out, row, row_bytes);
    } else if (kept == sample_type::f64) {
      double* d = reinterpret_cast<double*>(out);
      if (block.type == sample_type::f32) {
        const float* from = reinterpret_cast<const float*>(row);
        for (std::size_t c = 0; c < width; ++c) d[c] = static_cast<double>(from[c]);
      } else if (block.type == sample_type::u8) {
        for (std::size_t c = 0; c < width; ++c) d[c] = row[c];
      } else if (block.type == sample_type::u16) {
        const std::uint16_t* from = reinterpret_cast<const std::uint16_t*>(row);
        for (std::size_t c = 0; c < width; ++c) d[c] = from[c];
      } else {
        const std::uint32_t* from = reinterpret_cast<const std::uint32_t*>(row);
        for (std::size_t c = 0; c < width; ++c) d[c] = from[c];
      }
    } else {
      std::uint32_t* u = reinterpret_cast<std::uint32_t*>(out);
      if (block.type == sample_type::u8) {
        for (std::size_t c = 0; c < width; ++c) u[c] = row[c];
      } else {
        const std::uint16_t* from = reinterpret_cast<const std::uint16_t*>(row);
        for (std::size_t c = 0; c < width; ++c) u[c] = from[c];
      }
    }
  }
}

// Reads up to wanted leading rows into st->ahead: integer samples as 32-bit
// samples, floating-point values as doubles. *read says how many came,
// *failure why the next did not.
fault read_ahead(engine::state* st, int cols, int wanted, row_source* source, rows_in* kept,
                 int* read, fault* failure) {
  const std::size_t width = static_cast<std::size_t>(cols);
  *read = 0;
  kept->type = sample_type::u32;
  while (*read < wanted) {
    rows_in block;
    const int asked = wanted - *read;
    const int n = std::max(0, std::min(asked, source->next_rows(*read, asked, &block, failure)));
    if (n > 0) {
      if (!known_sample_type(block.type))
        return make_fault(fault_kind::bad_image, fault_place::image,
                          "unknown sample type " + std::to_string(static_cast<int>(block.type)));
      if (*read == 0 && n == wanted) {
        // Every row in one block: it stays the source's until its next call,
        // which comes only once these rows are handed out again, so it is
        // used where it lies, in its own type.
        *kept = block;
        *read = n;
        return fault{};
      }
      if (*read == 0) {
        // Every row kept as the first block's kind: doubles for values.
        kept->type = is_float(block.type) ? sample_type::f64 : sample_type::u32;
        const std::size_t bytes =
            static_cast<std::size_t>(wanted) * width * sample_size(kept->type);
        if (!grow_block(&st->ahead, &st->ahead_bytes, bytes))
          return make_fault(fault_kind::out_of_memory, fault_place::image, "out of memory");
      } else if (is_float(block.type) && kept->type != sample_type::f64) {
        return make_fault(fault_kind::input, fault_place::image,
                          "the row source changed from integer samples to values");
      }
      copy_rows(block, n, width, kept->type,
                st->ahead.get() + static_cast<std::size_t>(*read) * width * sample_size(kept->type));
    }
    *read += n;
    if (*failure || n == 0) {
      if (!*failure) failure->message = "the row source gave no rows";
      failure->kind = fault_kind::input;
      break;
    }
  }
  kept->data = st->ahead.get();
  kept->stride = static_cast<std::ptrdiff_t>(width * sample_size(kept->type));
  return fault{};
}

}  // namespace

int ahead_source::next_rows(int top, int asked, rows_in* block, fault* error) {
  if (top >= count) {
    if (failure) {
      *error = failure;
      return 0;
    }
    return rest->next_rows(top, asked, block, error);
  }
  *block = rows;
  block->data = static_cast<const unsigned char*>(rows.data) +
                static_cast<std::ptrdiff_t>(top) * rows.stride;
  return std::min(asked, count - top);
}

double edge_background(const image_in& image) {
  if (image.cols <= 0 || image.rows <= 0) return 0.0;
  const int outer = std::max(1, image.cols / 20);
  std::vector<double> edge;
  edge.reserve(static_cast<std::size_t>(image.rows) * static_cast<std::size_t>(2 * outer));
  for (int r = 0; r < image.rows; ++r) {
    const unsigned char* row = static_cast<const unsigned char*>(image.data) +
                               static_cast<std::ptrdiff_t>(r) * image.stride;
    auto take = [&](int c) {
      switch (image.type) {
        case sample_type::u8: edge.push_back(row[c]); break;
        case sample_type::u16: edge.push_back(reinterpret_cast<const std::uint16_t*>(row)[c]); break;
        case sample_type::u32: edge.push_back(reinterpret_cast<const std::uint32_t*>(row)[c]); break;
        case sample_type::f32:
          edge.push_back(static_cast<double>(reinterpret_cast<const float*>(row)[c]));
          break;
        case sample_type::f64: edge.push_back(reinterpret_cast<const double*>(row)[c]); break;
      }
      // A value that is not finite fails the image at its row, but the rows
      // before it go on: a NaN would break the ordering the median is found
      // by, an infinity would take the background with it.
      if (!std::isfinite(edge.back())) edge.pop_back();
    };
    for (int c = 0; c < outer; ++c) take(c);
    for (int c = std::max(outer, image.cols - outer); c < image.cols; ++c) take(c);
  }
  if (edge.empty()) return 0.0;
  // The lower middle, and for an even count the mean with the one above it.
  const std::size_t middle = (edge.size() - 1) / 2;
  std::nth_element(edge.begin(), edge.begin() + static_cast<std::ptrdiff_t>(middle), edge.end());
  const double lower = edge[middle];
  if (edge.size() % 2 == 1) return lower;
  const double upper =
      *std::min_element(edge.begin() + static_cast<std::ptrdiff_t>(middle) + 1, edge.end());
  return 0.5 * (lower + upper);
}

fault settle_from_leading_rows(engine::state* st, const settings& s, int cols, int rows,
                               row_source* source, const image_in* whole, axis_finding* finding,
                               double* background, ahead_source* replay) {
  const bool edge = s.background == background_choice::edge;
  if (!s.axis_auto && !edge) return fault{};
  image_in leading;
  fault failure;
  int read = 0;
  if (whole != nullptr) {
    leading = *whole;
    leading.rows = rows_to_find_axis(cols, rows);
  } else {
    const int wanted = rows_to_find_axis(cols, rows);
    const fault error = read_ahead(st, cols, wanted, source, &replay->rows, &read, &failure);
    if (error) return error;
    replay->count = read;
    replay->failure = failure;
    replay->rest = source;
    leading.data = replay->rows.data;
    leading.type = replay->rows.type;
    leading.cols = cols;
    leading.rows = read;
    leading.stride = replay->rows.stride;
  }
  if (edge) *background = edge_background(leading);
  if (!s.axis_auto) return fault{};
  *finding = find_axis(leading);
  if (finding->found) return fault{};
  // A row that could not be read is the cause to tell, when it left too few
  // rows to find the axis from.
  if (failure) return row_fault(read + 1, rows, failure.message);
  return no_axis_fault(*finding);
}

}  // namespace korvind
