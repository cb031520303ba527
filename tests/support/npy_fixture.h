#ifndef KORVIND_TESTS_SUPPORT_NPY_FIXTURE_H
#define KORVIND_TESTS_SUPPORT_NPY_FIXTURE_H

#include <cstdint>
#include <string>

namespace korvind {

// An NPY array as numpy.save lays it out: magic, version, header length
// (two bytes in 1.0, four in 2.0 and 3.0, little-endian), the dict text
// padded with spaces and ended by '\n' so that the data start at a multiple
// of 64, then data as given. shape is Python's text, e.g. "(3, 4)".
inline std::string make_npy(const std::string& descr, const std::string& shape,
                            bool fortran, const std::string& data, int major = 1) {
  std::string text = "{'descr': '" + descr + "', 'fortran_order': " +
                     (fortran ? "True" : "False") + ", 'shape': " + shape + ", }";
  const std::size_t prelude = major == 1 ? 10 : 12;
  while ((prelude + text.size() + 1) % 64 != 0) text += ' ';
  text += '\n';
  std::string out = "\x93NUMPY";
  out += static_cast<char>(major);
  out += '\0';
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < prelude - 8; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
  return out + text + data;
}

// bytes with every sample of size bytes reversed: the other byte order.
inline std::string swapped(std::string bytes, std::size_t size) {
  for (std::size_t at = 0; at + size <= bytes.size(); at += size)
    for (std::size_t i = 0; i < size / 2; ++i) std::swap(bytes[at + i], bytes[at + size - 1 - i]);
  return bytes;
}

// A rows x cols array of size-byte samples, row after row, laid out column
// after column instead (Fortran order).
inline std::string column_major(const std::string& bytes, int rows, int cols, std::size_t size) {
  std::string out(bytes.size(), '\0');
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      out.replace((static_cast<std::size_t>(c) * rows + r) * size, size, bytes,
                  (static_cast<std::size_t>(r) * cols + c) * size, size);
  return out;
}

}  // namespace korvind

#endif
