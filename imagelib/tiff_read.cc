#include "imagelib/tiff_read.h"

#include <sys/types.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <new>
#include <set>
#include <vector>

namespace korvind {

struct tiff_input {
  std::FILE* in = nullptr;
  std::int64_t start = 0;       // where the file begins in in
  std::uint64_t file_size = 0;  // from start to the end
  TIFF* tif = nullptr;
  std::string error;    // libtiff's first error since the last call cleared it
  std::string warning;  // its last warning, said where a failure has no error
  int page = 0;         // pages begun, so the one being read, from 1
  // The directory chain as stored: the pages whose directories lie within
  // the file, and how the chain ends after them.
  int pages = 0;
  enum class chain_end { complete, past_the_end, unreadable, link_cut, loop };
  chain_end end = chain_end::complete;
  bool advance = false; // another_tiff_page found one; its directory is not read yet
  // The page being read.
  image_header header;
  std::size_t row_bytes = 0;
  bool tiled = false;
  std::uint32_t tile_width = 0;
  std::uint32_t tile_length = 0;
  int next_row = 0;
  std::vector<unsigned char> tile;  // one decoded tile
  std::vector<unsigned char> band;  // a row of tiles, cut to the image's width
  int band_top = 0;                 // the band's first row
  int band_rows = 0;                // its rows (0: none decoded yet)
};

void tiff_input_closer::operator()(tiff_input* tiff) const {
  if (tiff->tif != nullptr) TIFFClose(tiff->tif);
  delete tiff;
}

namespace {

// The name libtiff is given for the file, which some of its messages begin
// with; the reasons say which file themselves.
constexpr const char* file_name = "korvind-input";

std::string formatted(const char* format, va_list args) {
  char line[512];
  const int n = std::vsnprintf(line, sizeof line, format, args);
  std::string s(line, static_cast<std::size_t>(std::clamp(n, 0, int{sizeof line} - 1)));
  const std::string named = std::string(file_name) + ": ";
  if (s.compare(0, named.size(), named) == 0) s.erase(0, named.size());
  // One line: libtiff's messages are, but a tag's text quoted in one may not be.
  std::replace_if(s.begin(), s.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return s;
}

// Handled here, so libtiff's own handlers, which write to stderr, are not
// called (the return value 1 says so).
int on_error(TIFF*, void* user, const char*, const char* format, va_list args) {
  tiff_input* t = static_cast<tiff_input*>(user);
  if (t->error.empty()) t->error = formatted(format, args);
  return 1;
}

int on_warning(TIFF*, void* user, const char*, const char* format, va_list args) {
  static_cast<tiff_input*>(user)->warning = formatted(format, args);
  return 1;
}

// What libtiff said about a failure, for the end of a reason.
std::string libtiff_says(tiff_input* t) {
  std::string said = !t->error.empty()     ? t->error
                     : !t->warning.empty() ? t->warning
                                           : "libtiff gave no reason";
  t->error.clear();
  t->warning.clear();
  return said;
}

// libtiff reads and seeks through these, in the caller's stream, where the
// file begins at t->start.
tmsize_t read_proc(thandle_t handle, void* buffer, tmsize_t size) {
  tiff_input* t = static_cast<tiff_input*>(handle);
  if (size <= 0) return 0;
  return static_cast<tmsize_t>(std::fread(buffer, 1, static_cast<std::size_t>(size), t->in));
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  tiff_input* t = static_cast<tiff_input*>(handle);
  constexpr toff_t failed = static_cast<toff_t>(-1);
  int done = -1;
  if (whence == SEEK_SET) {
    if (offset > static_cast<toff_t>(INT64_MAX - t->start)) return failed;
    done = fseeko(t->in, static_cast<off_t>(t->start + static_cast<std::int64_t>(offset)),
                  SEEK_SET);
  } else if (whence == SEEK_CUR || whence == SEEK_END) {
    // libtiff passes negative moves as their two's complement.
    done = fseeko(t->in, static_cast<off_t>(static_cast<std::int64_t>(offset)), whence);
  }
  const off_t at = done == 0 ? ftello(t->in) : -1;
  if (at < t->start) return failed;
  return static_cast<toff_t>(at - t->start);
}

int close_proc(thandle_t) { return 0; }

toff_t size_proc(thandle_t handle) { return static_cast<tiff_input*>(handle)->file_size; }

// No mapping: libtiff then reads through read_proc.
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

const char* photometric_name(std::uint16_t photometric) {
  switch (photometric) {
    case PHOTOMETRIC_RGB: return "RGB";
    case PHOTOMETRIC_MASK: return "transparency mask";
    case PHOTOMETRIC_SEPARATED: return "separated (CMYK)";
    case PHOTOMETRIC_YCBCR: return "YCbCr";
    case PHOTOMETRIC_CIELAB: case PHOTOMETRIC_ICCLAB: case PHOTOMETRIC_ITULAB: return "L*a*b*";
    case PHOTOMETRIC_CFA: return "colour filter array (raw Bayer mosaic)";
    case PHOTOMETRIC_LOGL: case PHOTOMETRIC_LOGLUV: return "log luminance";
    default: return nullptr;
  }
}

bool lossless(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE: case COMPRESSION_LZW: case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: case COMPRESSION_PACKBITS: case COMPRESSION_ZSTD:
    case COMPRESSION_LZMA:
      return true;
    default:
      return false;
  }
}

constexpr std::uint64_t max_tile_bytes = std::uint64_t{1} << 28;

constexpr const char* lossless_list = "uncompressed, LZW, Deflate, PackBits, ZSTD or LZMA";

std::string compression_name(std::uint16_t compression) {
  const TIFFCodec* codec = TIFFFindCODEC(compression);
  if (codec != nullptr) return codec->name;
  return "compression scheme " + std::to_string(compression);
}

// What the page holds, or why it is not read.
bool check_page(tiff_input* t, std::string* why) {
  TIFF* tif = t->tif;
  std::uint32_t width = 0, length = 0;
  std::uint16_t spp = 1, bits = 1, format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  // Without the tag, one sample per pixel is gray; libtiff has warned.
  const bool named = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
  const std::string grayscale = "save it as grayscale, one sample per pixel";
  if (named && photometric == PHOTOMETRIC_PALETTE) {
    *why = "palette TIFF: its samples index a colour map; " + grayscale;
    return false;
  }
  if (spp != 1) {
    const bool colour = named && photometric != PHOTOMETRIC_MINISBLACK &&
                        photometric != PHOTOMETRIC_MINISWHITE;
    *why = std::string(colour ? "colour TIFF: " : "TIFF of ") + std::to_string(spp) +
           " samples per pixel; " + grayscale;
    return false;
  }
  if (named && photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE) {
    const char* name = photometric_name(photometric);
    *why = "TIFF of photometric interpretation " +
           (name ? std::string(name) : std::to_string(photometric)) +
           ": korvind reads grayscale (min-is-black or min-is-white); " + grayscale;
    return false;
  }
  const std::string depths =
      "korvind reads 8, 16 or 32-bit unsigned and 32 or 64-bit float samples";
  const std::string bits_text = std::to_string(bits) + "-bit";
  sample_type type = sample_type::u8;
  if (format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_VOID) {
    if (bits == 1) {
      *why = "bitmap TIFF (1 bit per sample): " + depths;
      return false;
    }
    if (bits != 8 && bits != 16 && bits != 32) {
      *why = "TIFF of " + bits_text + " samples: " + depths;
      return false;
    }
    type = bits == 8 ? sample_type::u8 : bits == 16 ? sample_type::u16 : sample_type::u32;
  } else if (format == SAMPLEFORMAT_IEEEFP) {
    if (bits != 32 && bits != 64) {
      *why = "TIFF of " + bits_text + " float samples: save them as 32-bit float";
      return false;
    }
    type = bits == 32 ? sample_type::f32 : sample_type::f64;
  } else if (format == SAMPLEFORMAT_INT) {
    *why = "TIFF of signed " + bits_text + " integer samples: " + depths +
           "; save them as unsigned after removing negative values, or as float";
    return false;
  } else if (format == SAMPLEFORMAT_COMPLEXINT || format == SAMPLEFORMAT_COMPLEXIEEEFP) {
    *why = "TIFF of complex samples: korvind reads real images; save the magnitude or the real "
           "part";
    return false;
  } else {
    *why = "TIFF of sample format " + std::to_string(format) + ": " + depths;
    return false;
  }
  if (!lossless(compression)) {
    *why = "TIFF compressed with " + compression_name(compression) + ": korvind reads TIFF " +
           lossless_list + "; save it so";
    return false;
  }
  if (!TIFFIsCODECConfigured(compression)) {
    *why = "TIFF compressed with " + compression_name(compression) +
           ", which the libtiff korvind was built with cannot decode: save it uncompressed";
    return false;
  }
  if (width > INT_MAX || length > INT_MAX) {
    *why = "TIFF too large: " + std::to_string(width) + " x " + std::to_string(length) +
           " pixels; each side may be at most 2147483647";
    return false;
  }
  t->header = image_header{};
  t->header.cols = static_cast<int>(width);
  t->header.rows = static_cast<int>(length);
  t->header.type = type;
  t->header.maxval = type_maxval(type);
  t->header.format = image_format::tiff;
  t->row_bytes = static_cast<std::size_t>(width) * sample_size(type);
  t->tiled = TIFFIsTiled(tif) != 0;
  if (t->tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &t->tile_width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &t->tile_length);
    const std::uint64_t tile_bytes =
        std::uint64_t{t->tile_width} * t->tile_length * sample_size(type);
    if (t->tile_width == 0 || t->tile_length == 0 || TIFFTileSize64(tif) != tile_bytes) {
      *why = "bad TIFF file: its tiles do not fit its samples";
      return false;
    }
    // Each tile is decoded whole: a tile far larger than any writer makes
    // would only exhaust memory, whatever the image's size.
    if (tile_bytes > max_tile_bytes) {
      *why = "TIFF tiles of " + std::to_string(t->tile_width) + " x " +
             std::to_string(t->tile_length) + " samples: over 256 MiB each, too large to decode";
      return false;
    }
  } else if (TIFFScanlineSize64(tif) != t->row_bytes) {
    *why = "bad TIFF file: its rows do not fit its samples";
    return false;
  }
  return true;
}

// "page 3 of 10", or "page 3" where the chain is broken, so that the file's
// page count is not known.
std::string page_of(const tiff_input& t, int page) {
  const bool known = t.end == tiff_input::chain_end::complete && t.pages >= page;
  return "page " + std::to_string(page) + (known ? " of " + std::to_string(t.pages) : "");
}

// n bytes at offset of the file, as an unsigned number in the file's byte
// order; false where the file does not hold them.
bool stored_number(tiff_input* t, std::uint64_t offset, int n, bool little, std::uint64_t* value) {
  unsigned char b[8];
  if (offset > t->file_size || static_cast<std::uint64_t>(n) > t->file_size - offset) return false;
  const auto at = static_cast<off_t>(t->start + static_cast<std::int64_t>(offset));
  if (fseeko(t->in, at, SEEK_SET) != 0 ||
      std::fread(b, 1, static_cast<std::size_t>(n), t->in) != static_cast<std::size_t>(n))
    return false;
  *value = 0;
  for (int i = 0; i < n; ++i)
    *value |= static_cast<std::uint64_t>(b[little ? i : n - 1 - i]) << (8 * i);
  return true;
}

// Walks the directory chain as stored, reading only each directory's entry
// count and link: libtiff counts a chain whose next link points past the end
// of the file as complete, which would hide a file cut short, and its count
// is then not the file's.
void walk_chain(tiff_input* t) {
  const bool big = TIFFIsBigTIFF(t->tif) != 0;
  const bool host_little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  const bool little = host_little != (TIFFIsByteSwapped(t->tif) != 0);
  const int link = big ? 8 : 4, count_size = big ? 8 : 2;
  const std::uint64_t entry = big ? 20 : 12;
  std::uint64_t offset = 0;
  t->pages = 0;
  t->end = tiff_input::chain_end::unreadable;
  if (!stored_number(t, big ? 8 : 4, link, little, &offset)) return;
  std::set<std::uint64_t> seen;
  while (offset != 0) {
    std::uint64_t entries = 0, next = 0;
    if (offset >= t->file_size) {
      t->end = tiff_input::chain_end::past_the_end;
      return;
    }
    if (!seen.insert(offset).second) {
      t->end = tiff_input::chain_end::loop;
      return;
    }
    const std::uint64_t entries_at = offset + static_cast<std::uint64_t>(count_size);
    if (!stored_number(t, offset, count_size, little, &entries) || entries > t->file_size / entry ||
        entries_at + entries * entry > t->file_size || t->pages == INT_MAX)
      return;
    // A directory whose link alone is cut off is a page libtiff reads.
    ++t->pages;
    if (!stored_number(t, entries_at + entries * entry, link, little, &next)) {
      t->end = tiff_input::chain_end::link_cut;
      return;
    }
    offset = next;
  }
  t->end = tiff_input::chain_end::complete;
}

// Every strip or tile of the page lies within the file: a file cut short is
// told as such before any row of the page, not as a row libtiff cannot decode.
bool check_extent(tiff_input* t, std::string* why) {
  TIFF* tif = t->tif;
  const std::uint32_t striles = t->tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (std::uint32_t i = 0; i < striles; ++i) {
    int failed = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &failed);
    const std::uint64_t count = failed ? 0 : TIFFGetStrileByteCountWithErr(tif, i, &failed);
    if (failed) {
      *why = "bad TIFF file: " + page_of(*t, t->page) + ": " + libtiff_says(t);
      return false;
    }
    if (count > 0 && (offset > t->file_size || count > t->file_size - offset)) {
      const int whole = t->page - 1;
      *why = (whole > 0 ? "truncated after " + page_of(*t, whole) + ": page " +
                              std::to_string(t->page)
                        : "truncated TIFF: " + page_of(*t, 1)) +
             " ends past the end of the file";
      return false;
    }
  }
  return true;
}

// Decodes the row of tiles holding row into the band.
bool decode_band(tiff_input* t, int row, std::string* why) {
  TIFF* tif = t->tif;
  const std::size_t size = sample_size(t->header.type);
  const auto top = static_cast<std::uint32_t>(row) / t->tile_length * t->tile_length;
  const int rows = static_cast<int>(
      std::min<std::uint64_t>(t->tile_length, static_cast<std::uint64_t>(t->header.rows) - top));
  const std::size_t tile_row_bytes = std::size_t{t->tile_width} * size;
  try {
    t->tile.resize(tile_row_bytes * t->tile_length);
    t->band.resize(t->row_bytes * static_cast<std::size_t>(rows));
  } catch (const std::bad_alloc&) {
    *why = "not enough memory for a row of TIFF tiles (" + std::to_string(t->tile_length) +
           " rows of " + std::to_string(t->row_bytes) + " bytes)";
    return false;
  }
  const auto width = static_cast<std::uint32_t>(t->header.cols);
  for (std::uint32_t x = 0; x < width; x += t->tile_width) {
    const std::uint32_t index = TIFFComputeTile(tif, x, top, 0, 0);
    const auto tile_size = static_cast<tmsize_t>(t->tile.size());
    if (TIFFReadEncodedTile(tif, index, t->tile.data(), tile_size) < 0) {
      *why = "bad TIFF data: " + libtiff_says(t);
      return false;
    }
    const std::size_t used = std::size_t{std::min(t->tile_width, width - x)} * size;
    for (int r = 0; r < rows; ++r)
      std::memcpy(t->band.data() + static_cast<std::size_t>(r) * t->row_bytes + x * size,
                  t->tile.data() + static_cast<std::size_t>(r) * tile_row_bytes, used);
  }
  t->band_top = static_cast<int>(top);
  t->band_rows = rows;
  return true;
}

}  // namespace

bool open_tiff(std::FILE* in, std::int64_t start, tiff_input_ptr* tiff, std::string* why) {
  if (start < 0) {
    *why = "TIFF is read from a file, not a pipe: give the file name";
    return false;
  }
  tiff_input_ptr t(new tiff_input);
  t->in = in;
  t->start = start;
  // libtiff reads its header where the stream stands, without seeking.
  const off_t end = fseeko(in, 0, SEEK_END) == 0 ? ftello(in) : -1;
  if (end < start || fseeko(in, static_cast<off_t>(start), SEEK_SET) != 0) {
    *why = std::string("cannot seek in the TIFF file: ") + std::strerror(errno);
    return false;
  }
  t->file_size = static_cast<std::uint64_t>(end - start);
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) {
    *why = "not enough memory to open the TIFF file";
    return false;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, t.get());
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, t.get());
  // "m": no memory mapping, which the procedures do not offer anyway.
  t->tif = TIFFClientOpenExt(file_name, "rm", t.get(), read_proc, write_proc, seek_proc, close_proc,
                             size_proc, map_proc, unmap_proc, options);
  TIFFOpenOptionsFree(options);
  if (t->tif == nullptr) {
    *why = "bad TIFF file: " + libtiff_says(t.get());
    return false;
  }
  // Where the chain breaks is told when the page there is asked for.
  walk_chain(t.get());
  t->error.clear();
  t->warning.clear();
  *tiff = std::move(t);
  return true;
}

bool read_tiff_header(tiff_input* t, image_header* header, std::string* why) {
  if (t->advance) {
    t->advance = false;
    const std::string after = "truncated after page " + std::to_string(t->page) + ": ";
    if (t->page >= t->pages && t->end == tiff_input::chain_end::past_the_end) {
      *why = after + "the next page's directory lies past the end of the file";
      return false;
    }
    if (t->page >= t->pages && t->end == tiff_input::chain_end::unreadable) {
      *why = after + "the next page's directory is cut short";
      return false;
    }
    if (t->page >= t->pages && t->end == tiff_input::chain_end::link_cut) {
      *why = after + "the file ends inside its directory";
      return false;
    }
    if (t->page >= t->pages) {
      *why = "bad TIFF file: the directory after page " + std::to_string(t->page) +
             " is one of those before it";
      return false;
    }
    if (!TIFFReadDirectory(t->tif)) {
      *why = "bad TIFF file: " + page_of(*t, t->page + 1) + ": " + libtiff_says(t);
      return false;
    }
  }
  ++t->page;
  t->error.clear();
  t->warning.clear();
  t->next_row = 0;
  t->band_rows = 0;
  t->band_top = 0;
  t->tile.clear();
  t->band.clear();
  if (!check_page(t, why) || !check_extent(t, why)) return false;
  *header = t->header;
  return true;
}

int read_tiff_rows(tiff_input* t, void* rows, std::ptrdiff_t stride, int count,
                   std::string* why) {
  const int wanted = count;
  count = std::min(count, t->header.rows - t->next_row);
  auto* out = static_cast<unsigned char*>(rows);
  int done = 0;
  for (; done < count; ++done) {
    const int row = t->next_row;
    unsigned char* to = out + static_cast<std::ptrdiff_t>(done) * stride;
    if (t->row_bytes == 0) {
      ++t->next_row;
      continue;
    }
    if (t->tiled) {
      if (t->band_rows == 0 || row >= t->band_top + t->band_rows) {
        if (!decode_band(t, row, why)) break;
      }
      std::memcpy(to, t->band.data() + static_cast<std::size_t>(row - t->band_top) * t->row_bytes,
                  t->row_bytes);
    } else if (TIFFReadScanline(t->tif, to, static_cast<std::uint32_t>(row), 0) < 0) {
      *why = "bad TIFF data: " + libtiff_says(t);
      break;
    }
    ++t->next_row;
  }
  if (done == count && done < wanted) *why = "the image has no more rows";
  return done;
}

bool another_tiff_page(tiff_input* t) {
  t->advance = t->page < t->pages || t->end != tiff_input::chain_end::complete;
  return t->advance;
}

}  // namespace korvind
