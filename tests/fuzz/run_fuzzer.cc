// A whole run in process: command-line words and image bytes from the fuzz
// input, the run's input and output byte streams of its own. A run may end
// in any way the program allows (status 0, 1 or -1), but a complete run must
// have written exactly the image its header promises, and nothing may be
// written before the command line and the header have been accepted.
//
// Input layout: byte 0 is the length L of the word block, bytes 1 .. L hold
// the words separated by '\n', and the rest is the image.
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
// O(rows * cols^2) terms per run: keep a run around a millisecond.
constexpr int max_cols = 300;
constexpr double max_terms = 4.0e6;
constexpr int max_threads = 4;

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
    if (c != '-' && c != '+' && c != '.' && !(c >= '0' && c <= '9')) continue;
    kept.push_back(w);
    // Threads cost real time per window; more than a few tells nothing new.
    if (korvind::pm_keymatch(w.c_str(), "-threads", 1) && i + 1 < words.size()) {
      int threads = 0;
      if (std::sscanf(words[i + 1].c_str(), "%i", &threads) == 1 && threads > max_threads)
        words[i + 1] = std::to_string(max_threads);
    }
  }
  return kept;
}

// What a complete run writes: a header of header bytes and rows of row bytes.
struct output_shape {
  std::size_t header = 0;
  std::size_t row = 0;
  std::size_t total = 0;  // 0 if the input header fails
};

// True when the header parses and the image is too large to run cheaply.
// Sets *expected to what a complete run writes.
bool too_large(const std::uint8_t* image, std::size_t size, output_shape* expected) {
  std::FILE* in = korvind::open_byte_stream(image, size);
  korvind::pgm_header h;
  std::string why;
  const bool ok = korvind::read_pgm_header(in, &h, &why);
  std::fclose(in);
  *expected = output_shape{};
  if (!ok) return false;
  const int cols = h.cols, rows = h.rows;
  const korvind::gray maxval = h.maxval;
  if (cols > max_cols) return true;
  const double c = cols;
  if (c * c * rows > max_terms || (cols == 0 && rows > 1000)) return true;
  const std::string header =
      "P5\n" + std::to_string(cols) + " " + std::to_string(rows) + "\n" + std::to_string(maxval) + "\n";
  expected->header = header.size();
  expected->row = static_cast<std::size_t>(cols) * (maxval > 255 ? 2 : 1);
  expected->total = expected->header + expected->row * static_cast<std::size_t>(rows);
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t word_bytes = std::min<std::size_t>(data[0], size - 1);
  const std::uint8_t* image = data + 1 + word_bytes;
  const std::size_t image_size = size - 1 - word_bytes;
  output_shape shape;
  if (too_large(image, image_size, &shape)) return 0;
  const std::size_t expected = shape.total;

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
  if (expected == 0 && written != 0) std::abort();
  if (status == 0 && written != 0 && written != expected) std::abort();
  if (status == 1 && written > expected) std::abort();
  // A failure after the header leaves it and whole rows: the rows before it.
  if (status == 1 && written > 0 &&
      (written < shape.header || (shape.row > 0 && (written - shape.header) % shape.row != 0)))
    std::abort();
  return 0;
}
