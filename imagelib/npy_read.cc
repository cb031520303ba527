/*
 * Reads images from a stream of NPY arrays. begin_npy_image either parses a new array's header or
 * steps to the next frame of the current 3-D array; read_npy_rows then hands out that image's
 * rows, and another_npy_image tells whether more follows. They share the npy_reader, whose frame
 * and rows_left say where the stream stands, so an image's rows must all be read before the next
 * image is begun. C-order rows come straight from the stream, while a Fortran-order array is first
 * read whole into memory and its rows are gathered from there.
 */
#include "imagelib/npy_read.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

namespace korvind {

namespace {

// numpy itself refuses headers over 10000 bytes unless told otherwise; the
// dtypes read here need a hundred.
constexpr std::size_t max_header_text = std::size_t{1} << 20;
// Compared with a dtype's byte-order mark in take_dtype to decide whether samples need swapping.
constexpr bool host_little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

std::string bad_header(const std::string& what) { return "bad NPY header: " + what; }

// Text taken from the file, fit for a one-line message: printable ASCII only,
// and short.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (std::size_t i = 0; i < s.size() && i < 40; ++i)
    out += s[i] >= ' ' && s[i] <= '~' ? s[i] : '?';
  if (s.size() > 40) out += "...";
  return out + "'";
}

// A cursor over the header's text, a Python dict literal such as
// {'descr': '<u2', 'fortran_order': False, 'shape': (3, 4), }
struct cursor {
  // The text left to parse is [p, end). It is bounded by end and not by a NUL, so each function
  // tests p against end before it looks at a character.
  const char* p;
  const char* end;
};

void skip_space(cursor* t) {
  while (t->p < t->end && (*t->p == ' ' || *t->p == '\t' || *t->p == '\n' || *t->p == '\r'))
    ++t->p;
}

// On failure nothing but white space has been consumed, so the caller can go on to try another
// token at the same place.
bool take(cursor* t, char c) {
  skip_space(t);
  if (t->p == t->end || *t->p != c) return false;
  ++t->p;
  return true;
}

bool next_is(cursor* t, char c) {
  skip_space(t);
  return t->p < t->end && *t->p == c;
}

// A quoted string. No key or dtype of an array read here needs an escape.
bool take_string(cursor* t, std::string* s) {
  skip_space(t);
  if (t->p == t->end || (*t->p != '\'' && *t->p != '"')) return false;
  // The string must close with the same quote that opened it, so the other kind may stand inside.
  const char quote = *t->p++;
  const char* begin = t->p;
  while (t->p < t->end && *t->p != quote) {
    if (*t->p == '\\') return false;
    ++t->p;
  }
  if (t->p == t->end) return false;
  s->assign(begin, t->p);
  ++t->p;
  return true;
}

// Does not look at what follows the word: in "Truex" it takes True, and the parser then refuses
// the x because it expects a comma or a closing brace.
bool take_word(cursor* t, const char* word) {
  skip_space(t);
  const std::size_t n = std::strlen(word);
  if (static_cast<std::size_t>(t->end - t->p) < n || std::memcmp(t->p, word, n) != 0) return false;
  t->p += n;
  return true;
}

// A tuple of non-negative integers: (), (3,), (3, 4), (3, 4, 5,).
bool take_shape(cursor* t, std::vector<std::uint64_t>* shape, std::string* why) {
  // A false return with *why untouched means the text is no tuple, and the caller words that; *why
  // is set here just for a number that does not fit.
  if (!take(t, '(')) return false;
  if (take(t, ')')) return true;
  for (;;) {
    skip_space(t);
    if (t->p == t->end || *t->p < '0' || *t->p > '9') return false;
    std::uint64_t v = 0;
    while (t->p < t->end && *t->p >= '0' && *t->p <= '9') {
      const auto digit = static_cast<std::uint64_t>(*t->p - '0');
      // Tests before multiplying, so v * 10 + digit cannot wrap. For v = 1844674407370955161, a
      // digit 5 gives exactly UINT64_MAX and passes, while a digit 6 is refused.
      if (v > (UINT64_MAX - digit) / 10) {
        *why = bad_header("a number in its shape is too large");
        return false;
      }
      v = v * 10 + digit;
      ++t->p;
    }
    // Python 2's numpy wrote its longs so.
    if (t->p < t->end && *t->p == 'L') ++t->p;
    // numpy allows 64 dimensions; more is no array it wrote.
    if (shape->size() == 64) return false;
    shape->push_back(v);
    if (take(t, ')')) return true;
    if (!take(t, ',')) return false;
    // A comma may be the last thing in the tuple, as in (3,), so the closing parenthesis is tried
    // again before another number is required.
    if (take(t, ')')) return true;
  }
}

// Writes the shape as Python does, with a comma after a single side: {3} gives "(3,)" and {3, 4}
// gives "(3, 4)".
std::string shape_text(const std::vector<std::uint64_t>& shape) {
  std::string s = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + (shape.size() == 1 ? ",)" : ")");
}

std::string refused_type(const char* name, const char* remedy) {
  return std::string("NPY array of ") + name + " samples: " + remedy;
}

// The dtype of a descr such as '<u2' or '|u1', or the reason it is not read.
bool take_dtype(const std::string& descr, npy_array* array, std::string* why) {
  std::size_t i = 0;
  // A descr without a mark is treated as '=', this machine's own order.
  char order = '=';
  if (!descr.empty() && std::strchr("<>|=", descr[0]) != nullptr) order = descr[i++];
  if (i == descr.size()) {
    *why = bad_header("dtype " + quoted(descr) + " is no type");
    return false;
  }
  const char kind = descr[i++];
  const std::string rest = descr.substr(i);
  int size = 0;
  // At most two digits reach stoi, so it can neither throw nor overflow. Anything else after the
  // kind, such as the 100 of 'U100', leaves size at 0, which matches none of the sized types
  // below.
  if (!rest.empty() && rest.size() <= 2 &&
      std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
    size = std::stoi(rest);
  // Lets object arrays be recognised both as 'O' and with a size, as 'O8'.
  const bool plain = size > 0 || rest.empty();
  if (kind == 'u' && (size == 1 || size == 2 || size == 4)) {
    array->type = size == 1 ? sample_type::u8 : size == 2 ? sample_type::u16 : sample_type::u32;
  } else if (kind == 'f' && (size == 4 || size == 8)) {
    array->type = size == 4 ? sample_type::f32 : sample_type::f64;
  } else {
    const bool is_int = kind == 'i' && (size == 1 || size == 2 || size == 4);
    if (is_int) {
      // The message puts a u before this name: size 2 gives int16 and the advice
      // astype(np.uint16).
      const std::string name = "int" + std::to_string(size * 8);
      *why = refused_type(name.c_str(), ("convert them with numpy's astype(np.u" + name +
                                         ") after removing negative values")
                                            .c_str());
    } else if (kind == 'i' && size == 8) {
      *why = refused_type("int64",
                          "convert them with numpy's astype(np.uint32) after removing negative "
                          "values, if they stay below 2**32, or else with astype(np.float64)");
    } else if (kind == 'u' && size == 8) {
      *why = refused_type("uint64",
                          "convert them with numpy's astype(np.uint32) if they stay below "
                          "2**32, or else with astype(np.float64)");
    } else if (kind == 'f' && size == 2) {
      *why = refused_type("float16", "convert them with numpy's astype(np.float32)");
    } else if (kind == 'f' && (size == 12 || size == 16)) {
      const std::string name = "float" + std::to_string(size * 8);
      *why = refused_type(name.c_str(), "convert them with numpy's astype(np.float64)");
    } else if ((kind == 'b' && size == 1) || (kind == '?' && rest.empty())) {
      *why = refused_type("bool", "convert them with numpy's astype(np.uint8)");
    } else if (kind == 'c' && (size == 8 || size == 16 || size == 32)) {
      // The size covers the real and imaginary parts together, so 'c8' is complex64.
      const std::string name = "complex" + std::to_string(size * 8);
      *why = refused_type(name.c_str(), "korvind reads real images; save np.abs(a) or a.real");
    } else if (kind == 'O' && plain) {
      *why = "NPY array of Python objects: save an array of uint8, uint16, uint32, float32 or "
             "float64 samples";
    } else {
      *why = refused_type(quoted(descr).c_str(),
                          "korvind reads arrays of uint8, uint16, uint32, float32 and float64");
    }
    return false;
  }
  // '|' says that byte order does not apply, which can hold for one-byte samples only; for wider
  // ones there would be no telling whether to swap.
  if (size > 1 && order == '|') {
    *why = bad_header("dtype " + quoted(descr) + " names no byte order");
    return false;
  }
  // '=' needs no swap by definition. '>u2' on a little-endian machine sets swap, '<u2' there does
  // not, and one-byte samples never do.
  array->swap = size > 1 && (order == '<' ? !host_little : order == '>' ? host_little : false);
  return true;
}

// The fixed part before the header's text: 10 bytes in version 1.0, 12 in 2.0
// and 3.0. 1 with *text_at and *text_size once enough bytes are there, 0 when
// more are needed, -1 with *why when the bytes are no NPY header.
int take_prelude(const unsigned char* p, std::size_t size, std::size_t* text_at,
                 std::size_t* text_size, std::string* why) {
  static const unsigned char magic[] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
  // Compares as many bytes as have come, up to six, so a wrong beginning is refused even when the
  // input is too short to hold a version.
  if (std::memcmp(p, magic, std::min(size, sizeof magic)) != 0) {
    *why = bad_header("not an NPY array: it does not begin with \\x93NUMPY");
    return -1;
  }
  if (size < 8) return 0;
  const int major = p[6], minor = p[7];
  if ((major < 1 || major > 3) || minor != 0) {
    *why = bad_header("version " + std::to_string(major) + "." + std::to_string(minor) +
                      " is not read (1.0, 2.0 and 3.0 are)");
    return -1;
  }
  // Version 1.0 stores the text's length in 2 bytes, the later ones in 4; the text starts right
  // after it.
  const std::size_t length_bytes = major == 1 ? 2 : 4;
  if (size < 8 + length_bytes) return 0;
  // The length is little-endian on any machine: the bytes 0x10 0x01 give 16 + 256 = 272.
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < length_bytes; ++i)
    length |= static_cast<std::uint32_t>(p[8 + i]) << (8 * i);
  // Checked before read_header makes room for the text, so a damaged length cannot ask for
  // gigabytes.
  if (length > max_header_text) {
    *why = bad_header("its text is " + std::to_string(length) +
                      " bytes long; at most 1 MiB is read");
    return -1;
  }
  *text_at = 8 + length_bytes;
  *text_size = length;
  return 1;
}

// To be called right after the read that fell short: errno belongs to that failure and a later
// library call may change it.
std::string ended_before(std::FILE* in, const char* what) {
  if (std::ferror(in))
    return std::string("read error before ") + what + ": " + std::strerror(errno);
  return std::string("input ends before ") + what;
}

// Brings *bytes up to size bytes in all, counting those already there. After a short read it is
// cut back to what really came, so that take_prelude does not judge filler zeros.
bool read_more(std::FILE* in, std::string* bytes, std::size_t size, std::string* why) {
  const std::size_t at = bytes->size();
  if (size <= at) return true;
  bytes->resize(size);
  const std::size_t got = std::fread(&(*bytes)[at], 1, size - at, in);
  if (got == size - at) return true;
  bytes->resize(at + got);
  *why = bad_header(ended_before(in, "the end of the header"));
  return false;
}

// held is the part of the header already taken from the stream. It must not reach past the
// header's end, because bytes is dropped on return and any samples in it would be lost. After
// success the stream stands at the first sample.
bool read_header(std::FILE* in, const std::string& held, npy_array* array, std::string* why) {
  std::string bytes = held;
  std::size_t text_at = 0, text_size = 0;
  // Ten bytes settle version 1.0. For 2.0 and 3.0 take_prelude answers 0 at ten, and the second
  // pass brings the two bytes still needed. Asking for twelve at once could take the first bytes
  // of the text, or of the samples, before the length is known.
  for (std::size_t want = 10;; want = 12) {
    const bool whole = read_more(in, &bytes, want, why);
    // What came may be no NPY header at all, which says more than its end.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const int said = take_prelude(p, bytes.size(), &text_at, &text_size, why);
    // When take_prelude refuses the bytes, its reason has replaced the one read_more gave; when it
    // merely wants more, read_more's reason stands.
    if (said < 0 || !whole) return false;
    if (said > 0) break;
  }
  if (!read_more(in, &bytes, text_at + text_size, why)) return false;
  std::size_t used = 0;
  return parse_npy_header(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                          array, &used, why);
}

// Swaps count samples of size bytes in place; a size of 1 falls through unchanged. The wider
// samples go through memcpy because p need not be aligned for them.
void swap_bytes(unsigned char* p, std::size_t count, std::size_t size) {
  // Each width in a loop of its own, which the compiler turns into vector code.
  if (size == 2) {
    for (std::size_t i = 0; i < count; ++i) std::swap(p[2 * i], p[2 * i + 1]);
  } else if (size == 4) {
    for (std::size_t i = 0; i < count; ++i) {
      std::uint32_t v;
      std::memcpy(&v, p + 4 * i, 4);
      v = __builtin_bswap32(v);
      std::memcpy(p + 4 * i, &v, 4);
    }
  } else if (size == 8) {
    for (std::size_t i = 0; i < count; ++i) {
      std::uint64_t v;
      std::memcpy(&v, p + 8 * i, 8);
      v = __builtin_bswap64(v);
      std::memcpy(p + 8 * i, &v, 8);
    }
  }
}

// How a reason begins for a stream that ends inside a frame of a 3-D array.
std::string truncated_in(const npy_reader& reader) {
  // A 2-D array has no frames to name, so its reason gets no prefix. For a stream that ends in
  // frame 3 of 5 the text is "truncated after frame 2 of 5: ", naming the last frame that is
  // whole.
  if (reader.array.dims != 3) return "";
  const std::string of = " of " + std::to_string(reader.array.frames) + ": ";
  if (reader.frame == 1) return "truncated in frame 1" + of;
  return "truncated after frame " + std::to_string(reader.frame - 1) + of;
}

// The bytes a regular file holds past where in stands, or -1 for a stream
// that cannot tell (a pipe).
std::int64_t bytes_left(std::FILE* in) {
  struct stat st;
  const int fd = fileno(in);
  // ftello allows for what stdio has buffered, so the position is that of the next unread byte,
  // not that of the descriptor.
  const off_t at = ftello(in);
  if (fd < 0 || at < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(st.st_size) - at);
}

// A Fortran-order array, whole. From a file, in one piece once the file is
// seen to hold it; from a pipe, grown as its bytes come, so that a header
// that claims more than the stream holds costs no more memory than the
// stream (and, while growing, up to twice the array).
bool read_whole(npy_reader* reader, std::string* why) {
  const npy_array& a = reader->array;
  // Cannot wrap: parse_npy_header refuses a Fortran-order array whose byte count does not fit
  // size_t.
  const std::size_t total = static_cast<std::size_t>(a.rows) * static_cast<std::size_t>(a.cols) *
                            sample_size(a.type);
  std::vector<unsigned char>& whole = reader->whole;
  whole.clear();
  const std::int64_t left = bytes_left(reader->in);
  // A file too short for the array takes the growing path as well, and so fails at its real end
  // without the full allocation.
  const bool known = left >= 0 && static_cast<std::uint64_t>(left) >= total;
  try {
    std::size_t have = 0;
    while (have < total) {
      // Room starts at 1 MiB and doubles, with total as the cap: an array of 5 MiB from a pipe is
      // read in steps ending at 1, 2, 4 and 5 MiB.
      const std::size_t next =
          known ? total : std::min(total, std::max(have * 2, std::size_t{1} << 20));
      whole.resize(next);
      have += std::fread(whole.data() + have, 1, next - have, reader->in);
      if (have < next) {
        *why = "NPY array in Fortran order: " +
               ended_before(reader->in, "its last sample (it is read whole before its first row)");
        whole.clear();
        return false;
      }
    }
  } catch (const std::bad_alloc&) {
    // Assigning an empty vector gives the memory back; clear() would keep the capacity.
    whole = std::vector<unsigned char>();
    *why = "not enough memory to read a Fortran-order NPY array of " + std::to_string(total) +
           " bytes whole: save it in C order (np.ascontiguousarray(a)), which is read a few rows "
           "at a time";
    return false;
  }
  // Done once for the whole array, so read_npy_rows copies Fortran-order samples without swapping
  // them again.
  if (a.swap) swap_bytes(whole.data(), total / sample_size(a.type), sample_size(a.type));
  return true;
}

}  // namespace

// Parses a header held in memory: prelude, then the dictionary, then whether its type and shape
// can be read. *array and *used are written only on success, *used being the header's size and so
// the offset of the first sample.
bool parse_npy_header(const unsigned char* p, std::size_t size, npy_array* array,
                      std::size_t* used, std::string* why) {
  std::size_t text_at = 0, text_size = 0;
  const int said = take_prelude(p, size, &text_at, &text_size, why);
  if (said < 0) return false;
  // The subtraction cannot wrap, since take_prelude returns 1 only when size reaches text_at.
  if (said == 0 || size - text_at < text_size) {
    *why = bad_header("input ends before the end of the header");
    return false;
  }
  cursor t{reinterpret_cast<const char*>(p + text_at),
           reinterpret_cast<const char*>(p + text_at + text_size)};
  std::string descr;
  bool fortran = false;
  std::vector<std::uint64_t> shape;
  // Each flag also guards its key's branch below, so a key given twice is refused as unexpected
  // instead of replacing the first value. The keys may come in any order.
  bool have_descr = false, have_order = false, have_shape = false;
  if (!take(&t, '{')) {
    *why = bad_header("its text is not a dictionary");
    return false;
  }
  while (!take(&t, '}')) {
    std::string key;
    if (!take_string(&t, &key) || !take(&t, ':')) {
      *why = bad_header("its dictionary is damaged");
      return false;
    }
    if (key == "descr" && !have_descr) {
      // numpy writes a structured dtype as a list of fields, so a bracket here earns a more useful
      // reason than "not a dtype string".
      if (next_is(&t, '[')) {
        *why = "NPY array of a structured dtype: save one numeric field of it, e.g. "
               "np.save(f, a['name'])";
        return false;
      }
      if (!take_string(&t, &descr)) {
        *why = bad_header("'descr' is not a dtype string");
        return false;
      }
      have_descr = true;
    } else if (key == "fortran_order" && !have_order) {
      if (take_word(&t, "True")) {
        fortran = true;
      } else if (!take_word(&t, "False")) {
        *why = bad_header("'fortran_order' is neither True nor False");
        return false;
      }
      have_order = true;
    } else if (key == "shape" && !have_shape) {
      std::string shape_why;
      if (!take_shape(&t, &shape, &shape_why)) {
        *why = shape_why.empty() ? bad_header("'shape' is not a tuple of sizes") : shape_why;
        return false;
      }
      have_shape = true;
    } else {
      *why = bad_header("unexpected key " + quoted(key) + " in its dictionary");
      return false;
    }
    // The comma may be missing only before the closing brace; numpy itself writes one there too.
    if (!take(&t, ',') && !next_is(&t, '}')) {
      *why = bad_header("its dictionary is damaged");
      return false;
    }
  }
  // The spaces and newline that pad the text are allowed after the dictionary, and nothing else
  // is.
  skip_space(&t);
  if (t.p != t.end) {
    *why = bad_header("bytes follow its dictionary");
    return false;
  }
  if (!have_descr || !have_order || !have_shape) {
    *why = bad_header(std::string("it names no ") +
                      (!have_descr ? "'descr'" : !have_order ? "'fortran_order'" : "'shape'"));
    return false;
  }

  npy_array a;
  if (!take_dtype(descr, &a, why)) return false;
  const std::size_t dims = shape.size();
  if (dims != 2 && dims != 3) {
    *why = "NPY array of " + std::to_string(dims) + (dims == 1 ? " dimension" : " dimensions") +
           " " + shape_text(shape) + ": korvind reads 2 (an image) or 3 (frames of images)";
    return false;
  }
  if (fortran && dims == 3) {
    *why = "NPY array of 3 dimensions in Fortran order: its frames cannot be read one at a "
           "time; save it in C order (np.ascontiguousarray(a))";
    return false;
  }
  std::uint64_t bytes = sample_size(a.type);
  // Multiplies the sample size by each side in turn. A shape of (2147483647, 2147483647) passes
  // for u8, at just under 2**62 bytes, and is refused for f32, at four times that. The limit on
  // each side also makes the casts to int below exact, and it holds even when another side is 0
  // and the product says nothing.
  for (std::uint64_t side : shape) {
    if (side > INT_MAX || __builtin_mul_overflow(bytes, side, &bytes) || bytes > INT64_MAX) {
      *why = "NPY array too large: shape " + shape_text(shape) +
             (side > INT_MAX ? " has a side above 2147483647" : " holds more than 2**63 bytes");
      return false;
    }
  }
  // Empty images are refused in 3-D arrays only; a 2-D array with a zero side passes, and
  // read_npy_rows copes with rows of no bytes.
  if (dims == 3 && shape[0] == 0) {
    *why = "NPY array of 0 frames " + shape_text(shape) + ": no image in it";
    return false;
  }
  if (dims == 3 && (shape[1] == 0 || shape[2] == 0)) {
    *why = "NPY array of empty frames " + shape_text(shape) + ": no image in them";
    return false;
  }
  if (fortran && static_cast<std::uint64_t>(static_cast<std::size_t>(bytes)) != bytes) {
    *why = "NPY array in Fortran order too large to read whole here: save it in C order "
           "(np.ascontiguousarray(a))";
    return false;
  }
  a.dims = static_cast<int>(dims);
  a.frames = dims == 3 ? static_cast<int>(shape[0]) : 1;
  // Rows and columns are the last two sides: (3, 4) is one image of 3 rows, (5, 3, 4) five such
  // frames.
  a.rows = static_cast<int>(shape[dims - 2]);
  a.cols = static_cast<int>(shape[dims - 1]);
  a.fortran = fortran;
  *array = a;
  *used = text_at + text_size;
  return true;
}

bool begin_npy_image(npy_reader* reader, const std::string& held, npy_array* array,
                     std::string* why) {
  // A further frame has no header of its own and held is not looked at. The stream must stand
  // right at the frame, since rows left unread in the one before are not skipped.
  if (reader->begun && reader->frame < reader->array.frames) {
    ++reader->frame;
    reader->rows_left = reader->array.rows;
    // Said here rather than as a row that fails: the stream ended between frames.
    const int c = std::getc(reader->in);
    if (c == EOF) {
      *why = "truncated after frame " + std::to_string(reader->frame - 1) + " of " +
             std::to_string(reader->array.frames) + ": " +
             (std::ferror(reader->in) ? ended_before(reader->in, "the next frame")
                                      : std::string("the input ends there"));
      return false;
    }
    // The byte was taken just to see whether the frame begins; it is the frame's first, so it goes
    // back.
    std::ungetc(c, reader->in);
    *array = reader->array;
    return true;
  }
  // Stays false until the new header has been accepted, so that a failed one is not followed by
  // frames of the old array.
  reader->begun = false;
  reader->whole.clear();
  if (!read_header(reader->in, held, &reader->array, why)) return false;
  reader->begun = true;
  reader->frame = 1;
  reader->rows_left = reader->array.rows;
  reader->rows_given = 0;
  // Reading the array here makes a truncated or oversized one fail before any of its rows are
  // asked for.
  if (reader->array.fortran && !read_whole(reader, why)) return false;
  *array = reader->array;
  return true;
}

int read_npy_rows(npy_reader* reader, void* rows, std::ptrdiff_t stride, int count,
                  std::string* why) {
  const npy_array& a = reader->array;
  const int wanted = count;
  // Clamped to the current image, so that no read runs into the next frame or the next array's
  // header; wanted keeps the request to tell the two shortfalls apart at the end.
  count = std::min(count, reader->rows_left);
  const std::size_t size = sample_size(a.type);
  const std::size_t cols = static_cast<std::size_t>(a.cols);
  const std::size_t row_bytes = cols * size;
  auto* out = static_cast<unsigned char*>(rows);
  auto row_at = [&](int r) { return out + static_cast<std::ptrdiff_t>(r) * stride; };
  int done = 0;
  // Rows of no columns need no input, and the division by row_bytes below must not be reached with
  // 0.
  if (row_bytes == 0) {
    done = count;
  } else if (a.fortran) {
    // Column c of rows r0 .. r0+count lies in one run of the array: read
    // each run once, in the order stored.
    const std::size_t height = static_cast<std::size_t>(a.rows);
    // The sample of column 0 in the first row not yet given; each further column lies height
    // samples on. For a 3 x 4 array of u16 with one row given, column 2 starts at byte 1 * 2 + 2 *
    // 3 * 2 = 14.
    const unsigned char* first =
        reader->whole.data() + static_cast<std::size_t>(reader->rows_given) * size;
    for (std::size_t c = 0; c < cols; ++c) {
      const unsigned char* run = first + c * height * size;
      for (int r = 0; r < count; ++r)
        std::memcpy(row_at(r) + c * size, run + static_cast<std::size_t>(r) * size, size);
    }
    reader->rows_given += count;
    done = count;
  } else {
    std::size_t all = 0;
    // Rows without gaps between them are fetched in one read. The division drops a row cut short:
    // 25 bytes at 10 a row count as 2 rows, though the memory of the third has been partly
    // written.
    if (stride == static_cast<std::ptrdiff_t>(row_bytes) &&
        !__builtin_mul_overflow(row_bytes, static_cast<std::size_t>(count), &all)) {
      done = static_cast<int>(std::fread(out, 1, all, reader->in) / row_bytes);
    } else {
      while (done < count && std::fread(row_at(done), 1, row_bytes, reader->in) == row_bytes)
        ++done;
    }
    // Only whole rows are swapped; whatever came of a broken one is left as it is and not counted.
    if (a.swap)
      for (int r = 0; r < done; ++r) swap_bytes(row_at(r), cols, size);
  }
  reader->rows_left -= done;
  // Fewer rows than the clamped count means that the stream ended or failed. Reaching count but
  // not wanted means that the caller asked past the image's end.
  if (done < count)
    *why = truncated_in(*reader) + ended_before(reader->in, "the end of the row");
  else if (done < wanted)
    *why = "the image has no more rows";
  return done;
}

bool another_npy_image(npy_reader* reader) {
  // A frame still due is known from the header's count, so this answers without touching the
  // stream and cannot wait on a pipe; begin_npy_image finds out whether the frame is really there.
  if (reader->begun && reader->frame < reader->array.frames) return true;
  const int c = std::getc(reader->in);
  // A plain end of input means no more images. A read error answers true, so the caller's next
  // begin_npy_image runs into it and gives the reason.
  if (c == EOF) return std::ferror(reader->in) != 0;
  std::ungetc(c, reader->in);
  return true;
}

}  // namespace korvind
