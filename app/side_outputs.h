#ifndef KORVIND_APP_SIDE_OUTPUTS_H
#define KORVIND_APP_SIDE_OUTPUTS_H

#include <cstdio>
#include <string>
#include <vector>

#include "app/report.h"
#include "app/run_settings.h"
#include "imagelib/float_write.h"

namespace korvind {

// A file the run writes beside standard output, image by image as it writes
// the output: the uncertainty (-sigma) or the residual (-residual), floats in
// the output's format.
struct side_file {
  const char* option = nullptr;  // "-sigma", "-residual"
  const char* name = nullptr;    // the path given; null: not asked for
  float_writer writer;
};

// Every side output of a run.
struct side_outputs {
  side_file sigma;
  side_file residual;
  // -distributions: one CSV file per image, the name given, or with -all the
  // name with the image's number before its extension.
  const char* distributions = nullptr;
};

// Refuses, through the usage report or a fatal error and before any file is
// opened for writing, side outputs that would cost data or could not be
// written: a path that names the input file or the file standard output
// goes to (by path or through a link), two that name the same file, and side
// outputs without a float format. Then opens the float files. input and out
// are the run's streams.
void open_side_outputs(reporter* rep, const run_settings& settings, std::FILE* input,
                       std::FILE* out, side_outputs* sides);

// What path names among the files the run has open, by path or through a
// link: "the input file", "the file standard output goes to", "the -sigma
// file" or "the -residual file"; null for none. With -all, image n's
// distributions file has a name of its own, known only image by image,
// which must not overwrite any of them.
const char* open_file_named(const side_outputs& sides, std::FILE* input, std::FILE* out,
                            const std::string& path);

// The name of image n's distributions file: the name given for a single
// image, else "dir/name-N.ext" ("name-N" without an extension).
std::string distributions_name(const char* given, int image);

// Ends the side files after a complete run: the TIFF directories, flushed
// and closed. False, with the reason in *why, when that fails.
bool close_side_outputs(side_outputs* sides, std::string* why);

}  // namespace korvind

#endif
