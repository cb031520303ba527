/*
 * Opens, names and closes the files a run writes beside standard output, after checking them
 * against the files already in use. Existing files are told apart by device and inode, so a link
 * or another spelling of a path is still recognised. open_side_outputs checks first and opens
 * last; open_file_named repeats the comparison for a path known only later, and close_side_outputs
 * ends the float files.
 */
#include "app/side_outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/help_text.h"
#include "imagelib/streams.h"

namespace korvind {

namespace {

struct file_id {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
};

file_id id_of(const struct stat& st) {
  file_id id;
  id.known = true;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  return id;
}

file_id id_of_stream(std::FILE* stream) {
  struct stat st;
  // Only regular files: a pipe, a terminal or a device such as /dev/null is
  // no file to lose.
  if (stream != nullptr && fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode))
    return id_of(st);
  return file_id{};
}

// stat follows links, so a link to the input gets the input's own id. A path that does not exist
// yet gives an unknown id.
file_id id_of_path(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? id_of(st) : file_id{};
}

// An unknown id matches nothing, not even another unknown one, so two missing files do not count
// as the same.
bool same(const file_id& a, const file_id& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

// The checks that call this have no return of their own, so they rely on pm_usage_because not
// coming back.
[[noreturn]] void refuse(reporter* rep, const std::string& why) {
  pm_usage_because(rep, why.c_str(), usage_text, more_options_text);
}

}  // namespace

void open_side_outputs(reporter* rep, const run_settings& settings, std::FILE* input,
                       std::FILE* out, side_outputs* sides) {
  sides->sigma.option = "-sigma";
  sides->sigma.name = settings.sigma_name;
  sides->residual.option = "-residual";
  sides->residual.name = settings.residual_name;
  sides->distributions = settings.distributions_name;
  struct named {
    const char* option;
    const char* name;
  };
  const named all[] = {{"-sigma", settings.sigma_name},
                       {"-residual", settings.residual_name},
                       {"-distributions", settings.distributions_name}};
  const file_id input_id = id_of_stream(input), out_id = id_of_stream(out);
  for (std::size_t i = 0; i < 3; ++i) {
    if (all[i].name == nullptr) continue;
    const std::string option = all[i].option;
    if (settings.format == output_format::pgm)
      refuse(rep, "'" + option + "' writes floats in the output's format: give -format npy or "
                  "-format tiff");
    // With -all the distributions go to numbered files: the first stands
    // for them all.
    const std::string path = all[i].name == settings.distributions_name
                                 ? distributions_name(all[i].name, settings.all_images ? 1 : 0)
                                 : std::string(all[i].name);
    const file_id id = id_of_path(path.c_str());
    if (same(id, input_id))
      refuse(rep, "'" + option + " " + all[i].name + "' names the input file");
    if (same(id, out_id))
      refuse(rep, "'" + option + " " + all[i].name + "' names the file standard output goes to");
    // Files that do not exist yet have no id to compare, so equal names are also caught as text:
    // -sigma a.npy with -residual a.npy is refused even when a.npy is new.
    for (std::size_t j = 0; j < i; ++j)
      if (all[j].name != nullptr &&
          (std::strcmp(all[j].name, all[i].name) == 0 || same(id, id_of_path(all[j].name))))
        refuse(rep, "'" + option + "' and '" + all[j].option + "' name the same file");
  }
  if (settings.distributions_name != nullptr) {
    // Its files are written image by image, after each: a folder that takes
    // none is told now, not after the first image.
    const std::string name = settings.distributions_name;
    const std::size_t slash = name.rfind('/');
    // The slash is kept so that the root folder works: "/r.csv" gives "/", "out/r.csv" gives
    // "out/", and a bare "r.csv" gives ".".
    const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    if (access(folder.c_str(), W_OK) != 0)
      pm_error(rep, "cannot write '%s' for -distributions: %s", settings.distributions_name,
               std::strerror(errno));
  }
  for (side_file* f : {&sides->sigma, &sides->residual}) {
    if (f->name == nullptr) continue;
    f->writer.format = settings.format;
    // "wb" empties an existing file at once, which is why the checks above come before the first
    // fopen.
    f->writer.out = std::fopen(f->name, "wb");
    if (f->writer.out == nullptr)
      pm_error(rep, "cannot open '%s' for %s: %s", f->name, f->option, std::strerror(errno));
    // rep is given the writer's address, so *sides must stay in place for as long as rep uses it.
    // The name is pushed in step, so that one index fits both lists.
    rep->sides.push_back(&f->writer);
    rep->side_names.push_back(f->name);
  }
}

const char* open_file_named(const side_outputs& sides, std::FILE* input, std::FILE* out,
                            const std::string& path) {
  const file_id id = id_of_path(path.c_str());
  if (same(id, id_of_stream(input))) return "the input file";
  if (same(id, id_of_stream(out))) return "the file standard output goes to";
  if (sides.sigma.name != nullptr && same(id, id_of_stream(sides.sigma.writer.out)))
    return "the -sigma file";
  if (sides.residual.name != nullptr && same(id, id_of_stream(sides.residual.writer.out)))
    return "the -residual file";
  return nullptr;
}

std::string distributions_name(const char* given, int image) {
  const std::string name = given;
  if (image <= 0) return name;
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  // A dot starts an extension only inside the last path component and not as its first character.
  // For image 3, "out/ring.csv" becomes "out/ring-3.csv", "out.d/ring" becomes "out.d/ring-3" and
  // ".csv" becomes ".csv-3".
  const bool extension = dot != std::string::npos && dot > 0 &&
                         (slash == std::string::npos || dot > slash + 1);
  const std::string number = "-" + std::to_string(image);
  return extension ? name.substr(0, dot) + number + name.substr(dot) : name + number;
}

bool close_side_outputs(side_outputs* sides, std::string* why) {
  for (side_file* f : {&sides->sigma, &sides->residual}) {
    if (f->writer.out == nullptr) continue;
    if (!end_float_stream(&f->writer, why) || !close_stream(f->writer.out, why)) return false;
    // Null marks the file as closed, so a second call passes it over.
    f->writer.out = nullptr;
  }
  return true;
}

}  // namespace korvind
