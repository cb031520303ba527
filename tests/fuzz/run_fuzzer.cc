// A whole run in process: command-line words and image bytes from the fuzz
// input, the run's input and output byte streams of its own. A run may end
// in any way the program allows (status 0, 1 or -1), but a complete run must
// have written exactly the image its header promises, and nothing may be
// written before the command line and the header have been accepted.
//
// Input layout: byte 0 is the length L of the word block, bytes 1 .. L hold
// the words separated by '\n', and the rest is the image.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/run_driver.h"
#include "imagelib/keymatch.h"
#include "imagelib/pgm.h"
#include "imagelib/report.h"
#include "tests/fuzz/byte_stream.h"

namespace {

constexpr std::size_t max_words = 16;
// O(rows * cols^2) terms per run: keep a run around a few milliseconds, yet
// enough for images that plan several workers (100 x 260 at 8 bits) and
// streams whose planned worker count goes up and down.
constexpr int max_cols = 300;
constexpr double max_terms = 1.0e7;
// Above the worker count of every image a short input can hold, so that the
// pool started for one image outnumbers what a later one plans.
constexpr int max_threads = 16;
constexpr std::size_t max_images = 16;

std::vector<std::string> split_words(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i <= size && words.size() < max_words; ++i) {
    if (i == size || data[i] == '\n') {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.find('\0') != std::string::npos) continue;
    // A word that may name a file is kept only when it cannot open one that
    // exists, or when it is "-": the image comes from standard input.
    const char c = w.empty() ? '\0' : w[0];
    const bool axis_word = strcasecmp(w.c_str(), "auto") == 0;
    if (!axis_word && c != '-' && c != '+' && c != '.' && !(c >= '0' && c <= '9')) continue;
    kept.push_back(w);
    // Threads cost real time per window; more than this tells nothing new.
    if (korvind::pm_keymatch(w.c_str(), "-threads", 1) && i + 1 < words.size()) {
      int threads = 0;
      if (std::sscanf(words[i + 1].c_str(), "%i", &threads) == 1 && threads > max_threads)
        words[i + 1] = std::to_string(max_threads);
    }
  }
  return kept;
}

// What a complete run writes for one image: a header of header bytes and
// rows rows of row bytes.
struct output_shape {
  std::size_t header = 0;
  std::size_t row = 0;
  std::size_t rows = 0;
  std::size_t total() const { return header + row * rows; }
};

// The images of the input, read as the program reads them, up to the first
// that fails. False when they are too large to run cheaply.
bool read_shapes(const std::uint8_t* image, std::size_t size, std::vector<output_shape>* shapes) {
  std::FILE* in = korvind::open_byte_stream(image, size);
  korvind::pgm_reader reader;
  reader.in = in;
  double terms = 0.0;
  bool cheap = true;
  while (cheap && shapes->size() < max_images && korvind::another_pgm_image(in)) {
    korvind::pgm_header h;
    std::string why;
    if (!korvind::read_pgm_header(in, &h, &why)) break;
    const double c = h.cols;
    terms += c * c * h.rows;
    cheap = h.cols <= max_cols && terms <= max_terms && !(h.cols == 0 && h.rows > 1000);
    output_shape shape;
    const std::string header = "P5\n" + std::to_string(h.cols) + " " + std::to_string(h.rows) +
                               "\n" + std::to_string(h.maxval) + "\n";
    shape.header = header.size();
    shape.row = static_cast<std::size_t>(h.cols) * (h.maxval > 255 ? 2 : 1);
    shape.rows = static_cast<std::size_t>(h.rows);
    shapes->push_back(shape);
    if (!cheap) break;
    std::vector<korvind::gray> row(static_cast<std::size_t>(h.cols));
    reader.rows_left = h.rows;
    bool whole = true;
    for (int r = 0; whole && r < h.rows && h.cols > 0; ++r)
      whole = korvind::read_pgm_row(&reader, h, row.data(), &why);
    if (!whole) break;
  }
  std::fclose(in);
  return cheap && shapes->size() < max_images;
}

// Whether written bytes are whole images and then a header and whole rows of
// the next: what a run that fails leaves, the rows before the failure.
bool whole_rows(std::size_t written, const std::vector<output_shape>& shapes) {
  std::size_t before = 0;
  for (const output_shape& s : shapes) {
    if (written == before) return true;
    if (written < before + s.header) return false;
    const std::size_t rest = written - before - s.header;
    if (rest < s.row * s.rows) return s.row == 0 || rest % s.row == 0;
    before += s.total();
  }
  return written == before;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t word_bytes = std::min<std::size_t>(data[0], size - 1);
  const std::uint8_t* image = data + 1 + word_bytes;
  const std::size_t image_size = size - 1 - word_bytes;
  std::vector<output_shape> shapes;
  if (!read_shapes(image, image_size, &shapes)) return 0;

  std::vector<std::string> words = split_words(data + 1, word_bytes);
  std::string program = "korvind";
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  std::size_t written = 0;
  bool closed = false;
  korvind::run_io io;
  io.in = korvind::open_byte_stream(image, image_size);
  io.out = korvind::open_counting_sink(&written, &closed);
  io.err = stderr;
  int status = 0;
  try {
    status = korvind::run_korvind(static_cast<int>(argv.size() - 1), argv.data(), io);
  } catch (const korvind::run_ended& end) {
    status = end.status;
  }
  // A fatal error leaves the output open; a complete run has closed it.
  const std::size_t at_end = written;
  if (!closed) std::fclose(io.out);
  std::fclose(io.in);
  if (written != at_end) std::abort();  // a report must flush what was written first

  if (status != 0 && status != 1 && status != -1) std::abort();
  // Help, usage and bad headers come before the output header.
  if (status == -1 && written != 0) std::abort();
  // A complete run wrote the first image, or every image with -all, and
  // nothing when it only told the version.
  std::size_t all = 0;
  for (const output_shape& s : shapes) all += s.total();
  const std::size_t first = shapes.empty() ? 0 : shapes[0].total();
  if (status == 0 && written != 0 && (shapes.empty() || (written != first && written != all)))
    std::abort();
  // A failure leaves whole images and whole rows: those before it.
  if (status == 1 && !whole_rows(written, shapes)) std::abort();
  return 0;
}
