// A whole run in process: command-line words and input bytes from the fuzz
// input, the run's own input and output streams, and an empty scratch
// directory as its working directory, where the files it names are written
// (-sigma, -residual, -distributions) or not found (a named input). A run
// may end in any way the program allows (status 0, 1 or -1), but what it
// writes must be whole:
//  - a complete run writes the images of its input, the first or with -all
//    every one, each with the input's size, in the format asked for, PGM
//    samples within the maxval of the header;
//  - a failed run writes whole images and then whole rows of the next (for
//    TIFF, pages that read back as they are), and nothing before the command
//    line and the image's header are accepted;
//  - side files (-sigma, -residual) hold the same images and rows as the
//    output, the uncertainty never below 0, and a complete run with
//    -distributions leaves a CSV file for every image.
//
// Input layout: byte 0 is the length L of the word block, bytes 1 .. L hold
// the words separated by '\n', and the rest is the input, PGM, NPY, TIFF or
// anything else: the readers sniff it. The input is a file that can seek,
// unless one of the words is "|" (dropped), which makes it a pipe.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/run_driver.h"
#include "app/side_outputs.h"
#include "imagelib/keymatch.h"
#include "tests/fuzz/byte_stream.h"
#include "tests/fuzz/image_reading.h"
#include "tests/support/npy_fixture.h"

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
constexpr int max_images = 16;
constexpr std::size_t max_image_bytes = std::size_t{1} << 22;

// The words of the block. A word with a '/' could name a file outside the
// scratch directory, so it is dropped, as is an empty one (the file ''
// tells nothing new); "|" asks for the input as a pipe.
std::vector<std::string> split_words(const std::uint8_t* data, std::size_t size, bool* pipe) {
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
  *pipe = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "|") {
      *pipe = true;
      continue;
    }
    if (w.empty() || w.find('\0') != std::string::npos || w.find('/') != std::string::npos)
      continue;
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

std::vector<char*> argv_of(std::vector<std::string>* words, std::string* program) {
  std::vector<char*> argv;
  argv.push_back(program->data());
  for (std::string& w : *words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

// The run's own scratch directory, made once, emptied before every run and
// removed at exit.
const std::string& scratch_directory() {
  static const std::string made = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/korvind-run-fuzzer-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return made;
}

void empty_scratch() {
  const std::string& dir = scratch_directory();
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) std::abort();
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  for (const std::string& name : names) unlink((dir + "/" + name).c_str());
}

void remove_scratch() {
  empty_scratch();
  rmdir(scratch_directory().c_str());
}

bool read_file(const std::string& path, std::string* bytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buffer[65536];
  bytes->clear();
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes->append(buffer, n);
  std::fclose(f);
  return true;
}

// What the run was asked, as its own parser reads the words: unknown when
// the parser ends the run (help, a bad command line, an input not found).
struct asked {
  bool known = false;
  bool version = false;
  korvind::run_settings settings;
  std::vector<std::string> words;  // settings' names point into these
};

void parse_words(const std::vector<std::string>& words, asked* a) {
  a->words = words;
  std::string program = "korvind";
  std::vector<char*> argv = argv_of(&a->words, &program);
  int argc = static_cast<int>(argv.size()) - 1;
  a->version = korvind::take_startup_options(&argc, argv.data()).version;
  if (a->version) return;
  std::string discarded;
  bool closed = false;
  korvind::reporter rep;
  rep.err = korvind::open_capturing_sink(&discarded, &closed);
  std::FILE* standard_input = korvind::open_byte_stream(nullptr, 0);
  try {
    korvind::parse_command_line(&rep, argc, argv.data(), standard_input, &a->settings);
    a->known = true;
    if (a->settings.input != standard_input) std::fclose(a->settings.input);
    a->settings.input = nullptr;
  } catch (const korvind::run_ended&) {
  }
  std::fclose(standard_input);
  std::fclose(rep.err);
}

// An image as an output holds it: its size, and the rows it holds.
struct image_rows {
  int cols = 0;
  int rows = 0;
  bool operator==(const image_rows& o) const { return cols == o.cols && rows == o.rows; }
};

// The PGM output's maxval: the input's (PGM), or its type's largest up to
// 65535.
std::uint32_t output_maxval(const korvind::image_header& in) {
  return in.format == korvind::image_format::pgm ? in.maxval
                                                 : std::min<std::uint32_t>(in.maxval, 65535);
}

// The header a PGM or NPY output writes before an image of in's size.
std::string header_text(korvind::output_format format, const korvind::image_header& in) {
  if (format == korvind::output_format::pgm)
    return "P5\n" + std::to_string(in.cols) + " " + std::to_string(in.rows) + "\n" +
           std::to_string(output_maxval(in)) + "\n";
  return korvind::make_npy("<f4", "(" + std::to_string(in.rows) + ", " + std::to_string(in.cols) + ")",
                           false, "");
}

std::size_t row_bytes(korvind::output_format format, const korvind::image_header& in) {
  const std::size_t cols = static_cast<std::size_t>(in.cols);
  if (format == korvind::output_format::pgm) return cols * (output_maxval(in) > 255 ? 2 : 1);
  return cols * 4;
}

// Walks bytes written as images of the input's sizes one after another, each
// a header and its rows (PGM or NPY): whole images, then at most a header
// and whole rows of the next. Aborts on anything else. Sets *values to the
// bytes of each image's rows.
std::vector<image_rows> walk_streamed(const std::string& bytes, korvind::output_format format,
                                      const std::vector<korvind::image_header>& input,
                                      std::vector<std::string>* values) {
  std::vector<image_rows> found;
  values->clear();
  std::size_t at = 0;
  for (const korvind::image_header& h : input) {
    if (at == bytes.size()) return found;
    const std::string header = header_text(format, h);
    if (bytes.compare(at, header.size(), header) != 0) std::abort();
    at += header.size();
    const std::size_t row = row_bytes(format, h);
    const std::size_t whole = row * static_cast<std::size_t>(h.rows);
    const std::size_t rest = std::min(bytes.size() - at, whole);
    if (row > 0 && rest % row != 0) std::abort();
    found.push_back({h.cols, row > 0 ? static_cast<int>(rest / row) : h.rows});
    values->push_back(bytes.substr(at, rest));
    if (format == korvind::output_format::pgm) {
      // Samples are saturated at maxval, never above it.
      const std::uint32_t maxval = output_maxval(h);
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
      const std::size_t size = maxval > 255 ? 2 : 1;
      for (std::size_t i = 0; i + size <= rest; i += size)
        if ((size == 2 ? static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]) : p[i]) > maxval)
          std::abort();
    }
    at += rest;
    if (rest < whole && at != bytes.size()) std::abort();
  }
  if (at != bytes.size()) std::abort();  // more than the input's images
  return found;
}

// Reads a TIFF output back: whatever was written must read without a
// reason, page by page, 32-bit floats of the input's sizes, a page cut
// short described as the rows it got. Sets *values to the pages' bytes.
std::vector<image_rows> read_tiff_output(const std::string& bytes,
                                         const std::vector<korvind::image_header>& input,
                                         std::vector<std::string>* values) {
  std::vector<image_rows> found;
  if (bytes.empty()) return found;
  std::FILE* in = korvind::open_seekable_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               bytes.size());
  korvind::images_read got =
      korvind::read_images_checked(in, 3, 0, std::size_t{1} << 26, max_images + 1);
  std::fclose(in);
  if (!got.why.empty() || got.capped || got.images.size() != got.headers.size() ||
      got.headers.size() > input.size())
    std::abort();
  for (std::size_t k = 0; k < got.headers.size(); ++k) {
    const korvind::image_header& h = got.headers[k];
    if (h.format != korvind::image_format::tiff || h.type != korvind::sample_type::f32 ||
        h.cols != input[k].cols || h.rows > input[k].rows || h.rows < 1)
      std::abort();
    found.push_back({h.cols, h.rows});
  }
  *values = std::move(got.images);
  return found;
}

// The images a run's output holds, checked whole as above, and their rows'
// bytes.
std::vector<image_rows> output_images(const std::string& bytes, korvind::output_format format,
                                      const std::vector<korvind::image_header>& input,
                                      std::vector<std::string>* values) {
  if (format == korvind::output_format::tiff) return read_tiff_output(bytes, input, values);
  return walk_streamed(bytes, format, input, values);
}

// Whether the output's images are the ones a complete run writes.
bool complete(const std::vector<image_rows>& out, const std::vector<korvind::image_header>& input,
              std::size_t images) {
  if (out.size() != images || input.size() < images) return false;
  for (std::size_t k = 0; k < images; ++k)
    if (!(out[k] == image_rows{input[k].cols, input[k].rows})) return false;
  return true;
}

// Side files of a run that got as far as opening them hold what the output
// holds; those never opened leave nothing but an empty output.
void check_side_files(const asked& a, int status, const std::vector<image_rows>& out,
                      const std::vector<korvind::image_header>& input) {
  const korvind::run_settings& s = a.settings;
  if (s.format == korvind::output_format::pgm) return;  // refused with a usage report
  const std::string& dir = scratch_directory();
  for (const char* name : {s.sigma_name, s.residual_name}) {
    if (name == nullptr) continue;
    std::string bytes;
    if (!read_file(dir + "/" + name, &bytes)) {
      if (status == 0 || !out.empty()) std::abort();
      continue;
    }
    std::vector<std::string> values;
    if (output_images(bytes, s.format, input, &values) != out) std::abort();
    if (name != s.sigma_name) continue;
    for (const std::string& image : values)
      for (std::size_t at = 0; at + 4 <= image.size(); at += 4) {
        float v;
        std::memcpy(&v, image.data() + at, 4);
        if (v < 0.0f) std::abort();  // a standard deviation
      }
  }
  if (s.distributions_name != nullptr && status == 0) {
    for (std::size_t k = 0; k < out.size(); ++k) {
      const std::string name = korvind::distributions_name(
          s.distributions_name, s.all_images ? static_cast<int>(k) + 1 : 0);
      // A CSV of its own, not overwritten by another of the run's files.
      std::string bytes;
      if (!read_file(dir + "/" + name, &bytes) || bytes.rfind("r,intensity,", 0) != 0) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t word_bytes = std::min<std::size_t>(data[0], size - 1);
  const std::uint8_t* image = data + 1 + word_bytes;
  const std::size_t image_size = size - 1 - word_bytes;
  bool pipe = false;
  std::vector<std::string> words = split_words(data + 1, word_bytes, &pipe);
  auto open_input = [&] {
    return pipe ? korvind::open_byte_stream(image, image_size)
                : korvind::open_seekable_bytes(image, image_size);
  };

  // The images of the input, read as the program reads them, up to the
  // first that fails; none that are too large to run cheaply.
  std::FILE* probe = open_input();
  const korvind::images_read input = korvind::read_images_checked(probe, 3, 0, max_image_bytes,
                                                                  max_images);
  std::fclose(probe);
  if (input.capped) return 0;
  double terms = 0.0;
  for (const korvind::image_header& h : input.headers) {
    const double c = h.cols;
    terms += c * c * h.rows;
    if (h.cols > max_cols || terms > max_terms) return 0;
  }

  // Registered after the directory's name is made, so run before it goes.
  scratch_directory();
  static const bool registered = std::atexit(remove_scratch) == 0;
  (void)registered;
  empty_scratch();
  const int home = open(".", O_RDONLY | O_DIRECTORY);
  if (home < 0 || chdir(scratch_directory().c_str()) != 0) std::abort();
  asked a;
  parse_words(words, &a);

  std::string program = "korvind";
  std::vector<char*> argv = argv_of(&words, &program);
  std::string written;
  bool closed = false;
  korvind::run_io io;
  io.in = open_input();
  io.out = korvind::open_capturing_sink(&written, &closed);
  io.err = stderr;
  const int status = korvind::run_korvind(static_cast<int>(argv.size() - 1), argv.data(), io);
  // A fatal error leaves the output open; a complete run has closed it.
  const std::size_t at_end = written.size();
  const bool closed_by_run = closed;
  if (!closed) std::fclose(io.out);
  std::fclose(io.in);
  if (written.size() != at_end) std::abort();  // a report must flush what was written first

  if (status != 0 && status != 1 && status != -1) std::abort();
  // Help, usage and bad headers come before the output header.
  if (status == -1 && !written.empty()) std::abort();
  if (a.version) {
    if (status != 0 || !written.empty()) std::abort();
  } else if (!a.known) {
    if (status == 0 || !written.empty()) std::abort();
  } else {
    const korvind::run_settings& s = a.settings;
    // A named input is no file here: nothing can come of it.
    const std::vector<korvind::image_header> none;
    const std::vector<korvind::image_header>& images =
        s.input_name == nullptr ? input.headers : none;
    std::vector<std::string> values;
    const std::vector<image_rows> out = output_images(written, s.format, images, &values);
    if (status == 0) {
      // The first image, or every one of an input read to its end.
      const bool whole = s.all_images ? input.why.empty() && complete(out, images, images.size())
                                      : complete(out, images, 1);
      if (!whole || !closed_by_run) std::abort();
    }
    check_side_files(a, status, out, images);
  }
  if (fchdir(home) != 0) std::abort();
  close(home);
  return 0;
}
