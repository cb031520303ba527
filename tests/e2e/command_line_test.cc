// Runs the built korvind over command lines and checks the exit status, whether
// anything reached standard output, and what standard error says. The help box
// and the run report are checked byte for byte.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pgm_fixture.h"
#include "tests/support/run_binary.h"

namespace korvind {
namespace {

// The program prints this line without the "korvind: " prefix that its other messages carry. Table
// rows look for it anywhere in standard error, while the UsageReport test places it exactly, after
// the reason and before the list of further options. Both break if one byte of it changes,
// including the final newline.
const char* const usage =
    "usage: korvind [-help] [-axis N] [-factor N] [-pixsize N] [-left|-right] [-verbose] "
    "[pgmfile]\n";

// In an argument list, "{img}" stands for a readable image file and
// "{missing}" for a file that does not exist.
const char* const img = "{img}";
// The paths behind the two placeholders are known only once a test has written its temporary file,
// so the table holds these marks and EndsAsExpected swaps them for real paths just before each
// run.
const char* const missing = "{missing}";

// What standard input holds.
enum class feed { nothing, four_columns, sixty_four_columns };

// One run of the program and what it must leave behind. A row describes the run completely, so a
// new case needs no new code unless it wants another input image.
struct command_case {
  // Becomes the last part of the gtest name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::vector<std::string> args;
  // Chosen apart from the arguments: a row that names a file as input still says here what
  // standard input holds.
  feed input;
  // The rows use three values: 0 for a run that succeeds, including -version, 255 for the help box
  // and 1 for a command line or file that is refused.
  int status;
  // True for each row with a non-zero status, since a refused run must not leave part of an image
  // behind, and also for -version, which succeeds but writes only to standard error.
  bool out_empty;
  // Must appear in standard error; an empty fragment means standard error
  // must be empty.
  const char* err;
};

const command_case command_cases[] = {
    // Defaults: the image on standard input is read and written.
    {"no_arguments", {}, feed::four_columns, 0, false, ""},
    {"no_arguments_report_has_half_width_axis", {"-verbose"}, feed::four_columns, 0, false,
     "  axis = 2, stretching factor = 4.000000\n"},

    // One side only: any number of times, but not both.
    {"left_twice", {"-left", "-left", "-verbose"}, feed::four_columns, 0, false,
     "     only the left side!\n"},
    {"right_twice", {"-right", "-right", "-verbose"}, feed::four_columns, 0, false,
     "     only the right side!\n"},
    {"left_then_right", {"-left", "-right"}, feed::four_columns, 1, true, usage},
    {"right_then_left", {"-right", "-left"}, feed::four_columns, 1, true, usage},

    // Values: read as sscanf reads them, taken whatever they look like.
    {"axis_last", {"-axis"}, feed::four_columns, 1, true, usage},
    {"factor_last", {"-verbose", "-factor"}, feed::four_columns, 1, true, usage},
    {"factor_not_a_number", {"-factor", "abc"}, feed::four_columns, 1, true, usage},
    {"factor_value_may_begin_with_hyphen", {"-factor", "-1", "-verbose"}, feed::four_columns, 0,
     false, "stretching factor = -4.000000\n"},
    {"option_as_value_is_not_a_number", {"-axis", "-verbose"}, feed::four_columns, 1, true,
     usage},
    {"pixsize_is_read", {"-pixsize", "0.05", "-verbose"}, feed::four_columns, 0, false,
     "  resuming a pixelsize of 0.050000 mm\n"},
    {"axis_hexadecimal", {"-verbose", "-axis", "0x20"}, feed::sixty_four_columns, 0, false,
     "  axis = 32,"},
    {"axis_octal", {"-verbose", "-axis", "010"}, feed::sixty_four_columns, 0, false,
     "  axis = 8,"},
    {"axis_text_after_number_ignored", {"-verbose", "-axis", "12px"}, feed::sixty_four_columns,
     0, false, "  axis = 12,"},
    {"axis_zero_is_half_width", {"-verbose", "-axis", "0"}, feed::sixty_four_columns, 0, false,
     "  axis = 32,"},
    {"axis_at_width", {"-verbose", "-axis", "4"}, feed::four_columns, 0, false, "  axis = 4,"},
    {"axis_beyond_width", {"-axis", "5"}, feed::four_columns, 1, true,
     "korvind: axis 5 is outside the image: it must lie between 0 and the width, 4\n"},
    {"axis_negative", {"-axis", "-1"}, feed::four_columns, 1, true,
     "korvind: axis -1 is outside the image: it must lie between 0 and the width, 4\n"},
    // A column centre as N.5, in the same edge coordinates; any other
    // fraction is refused rather than dropped.
    {"axis_column_centre", {"-verbose", "-axis", "20.5"}, feed::sixty_four_columns, 0, false,
     "  axis = 20.5,"},
    {"axis_column_centre_with_zeros_and_text", {"-verbose", "-axis", "20.500px"},
     feed::sixty_four_columns, 0, false, "  axis = 20.5,"},
    {"axis_zero_fraction_is_whole", {"-verbose", "-axis", "20.0"}, feed::sixty_four_columns, 0,
     false, "  axis = 20,"},
    {"axis_centre_of_the_first_column", {"-verbose", "-axis", "0.5"}, feed::sixty_four_columns,
     0, false, "  axis = 0.5,"},
    {"axis_centre_of_the_last_column", {"-verbose", "-axis", "63.5"}, feed::sixty_four_columns,
     0, false, "  axis = 63.5,"},
    {"axis_centre_beyond_the_last_column", {"-axis", "64.5"}, feed::sixty_four_columns, 1, true,
     "korvind: axis 64.5 is outside the image: a column centre must lie between 0.5 and 63.5\n"},
    {"axis_centre_before_the_first_column", {"-axis", "-0.5"}, feed::sixty_four_columns, 1, true,
     "korvind: axis -0.5 is outside the image: a column centre must lie between 0.5 and 63.5\n"},
    {"axis_other_fraction", {"-axis", "10.7"}, feed::sixty_four_columns, 1, true,
     "korvind: '-axis' needs a whole number for a column boundary or N.5 for a column centre, "
     "not '10.7'\nusage: korvind"},
    {"axis_fraction_after_hexadecimal", {"-axis", "0x20.5"}, feed::sixty_four_columns, 1, true,
     "korvind: '-axis' needs a whole number for a column boundary or N.5 for a column centre, "
     "not '0x20.5'\nusage: korvind"},
    {"axis_fraction_after_octal", {"-axis", "012.5"}, feed::sixty_four_columns, 1, true,
     "not '012.5'\nusage: korvind"},

    // The peel, the smoothing and a background, each named.
    {"peel_linear", {"-verbose", "-peel", "linear"}, feed::four_columns, 0, false,
     "  linear peel: negative rings are kept\n"},
    {"peel_zero_in_floats", {"-pe", "ZERO", "-format", "npy"}, feed::four_columns, 0, false, ""},
    {"peel_unknown", {"-peel", "clipped"}, feed::four_columns, 1, true,
     "korvind: '-peel' takes linear or zero, not 'clipped'\nusage: korvind"},
    {"p_is_still_pixsize", {"-p", "0.05", "-v"}, feed::four_columns, 0, false,
     "  resuming a pixelsize of 0.050000 mm\n"},
    {"smooth_off", {"-verbose", "-smooth", "off"}, feed::four_columns, 0, false,
     "  no smoothing: the ring values as the peel leaves them\n"},
    {"smooth_on_is_the_default", {"-sm", "on"}, feed::four_columns, 0, false, ""},
    {"smooth_unknown", {"-smooth", "2"}, feed::four_columns, 1, true,
     "korvind: '-smooth' takes on or off, not '2'\nusage: korvind"},
    {"background_value", {"-verbose", "-background", "2.5"}, feed::four_columns, 0, false,
     "  background = 2.5 taken from every sample\n"},
    {"background_edge", {"-verbose", "-b", "EDGE"}, feed::sixty_four_columns, 0, false,
     "  background = 10 taken from every sample (the median of the outer columns)\n"},
    {"background_word", {"-background", "dark"}, feed::four_columns, 1, true,
     "korvind: '-background' needs a value in input units or 'edge', not 'dark'\nusage: korvind"},
    {"background_not_finite", {"-background", "nan"}, feed::four_columns, 1, true,
     "korvind: '-background' needs a finite number, not 'nan'\nusage: korvind"},

    // "-nologo" needs four letters; it does nothing.
    {"nologo", {"-nologo"}, feed::four_columns, 0, false, ""},
    {"nologo_four_letters", {"-nolo"}, feed::four_columns, 0, false, ""},
    {"nologo_three_letters_too_short", {"-nol"}, feed::four_columns, 1, true, usage},

    // Keyword matching: abbreviations, letter case, "--".
    {"abbreviations", {"-a", "1", "-v"}, feed::four_columns, 0, false, "  axis = 1,"},
    // "-all" needs two letters, so "-a" and "-ax" stay "-axis".
    {"ax_is_still_axis", {"-ax", "3", "-v"}, feed::four_columns, 0, false, "  axis = 3,"},
    {"all_two_letters", {"-AL", "-v"}, feed::four_columns, 0, false, "korvind: image 1:\n"},
    {"all_with_value_is_a_file_name", {"-all", "3"}, feed::four_columns, 1, true,
     "korvind: cannot open '3'"},
    // "-linear" needs two letters and comes after "-left", so "-l" and "-le"
    // stay "-left".
    {"l_is_still_left", {"-l", "-v"}, feed::four_columns, 0, false,
     "     only the left side!\n"},
    {"le_is_still_left", {"-le", "-v"}, feed::four_columns, 0, false,
     "     only the left side!\n"},
    {"linear_two_letters", {"-LI", "-v"}, feed::four_columns, 0, false,
     "  linear peel: negative rings are kept\n"},
    {"linear_with_left_and_right_is_still_usage", {"-linear", "-l", "-r"}, feed::four_columns, 1,
     true, usage},
    {"upper_case", {"-AXIS", "3", "-Verbose"}, feed::four_columns, 0, false, "  axis = 3,"},
    {"double_hyphen_help", {"--help"}, feed::nothing, 255, true,
     "korvind: | for further information please contact the manpage            |\n"},
    {"double_hyphen_axis", {"--axis", "10", "--verbose"}, feed::sixty_four_columns, 0, false,
     "  axis = 10,"},
    {"longer_than_keyword", {"-axiss", "1"}, feed::four_columns, 1, true, usage},
    {"unknown_option", {"-bogus"}, feed::four_columns, 1, true, usage},
    {"double_hyphen_alone", {"--"}, feed::four_columns, 1, true, usage},

    // The input: a lone hyphen is standard input; the file is opened before a
    // surplus argument is judged.
    {"lone_hyphen_is_standard_input", {"-"}, feed::four_columns, 0, false, ""},
    {"file_name", {img}, feed::nothing, 0, false, ""},
    {"file_then_option", {img, "-verbose"}, feed::nothing, 1, true, usage},
    {"file_then_second_name", {img, img}, feed::nothing, 1, true, usage},
    {"missing_file", {missing}, feed::nothing, 1, true, "korvind: cannot open '"},
    {"missing_file_then_option", {missing, "-verbose"}, feed::nothing, 1, true,
     "korvind: cannot open '"},
    {"missing_file_then_second_name", {missing, img}, feed::nothing, 1, true,
     "korvind: cannot open '"},
    {"directory", {"/"}, feed::nothing, 1, true, "korvind: cannot read '/': it is a directory\n"},

    // "-help": the file after it is not opened; a fault before it wins.
    {"help_before_file", {"-help", missing}, feed::nothing, 255, true,
     "korvind: $VER: korvind 1.009 (24 Jan 2002)\n"},
    {"help_abbreviated", {"-h"}, feed::nothing, 255, true,
     "korvind: | korvind                                                       |\n"},
    {"help_after_file", {img, "-help"}, feed::nothing, 1, true, usage},
    {"faulty_option_before_help", {"-bogus", "-help"}, feed::nothing, 1, true, usage},
    {"left_right_before_help", {"-left", "-right", "-help"}, feed::nothing, 1, true, usage},
    {"value_missing_before_help", {"-factor", "x", "-help"}, feed::nothing, 1, true, usage},

    // Start-up options, taken out before the program's own table is read.
    {"quiet_silences_report", {"-quiet", "-verbose"}, feed::four_columns, 0, false, ""},
    {"quiet_keeps_usage", {"-quiet", "-bogus"}, feed::four_columns, 1, true, usage},
    {"quiet_keeps_fatal_error", {"-quiet", missing}, feed::nothing, 1, true,
     "korvind: cannot open '"},
    {"version", {"-version"}, feed::nothing, 0, true,
     "korvind: $VER: korvind 1.009 (24 Jan 2002)\n"},
    {"version_double_hyphen", {"--version", "-bogus"}, feed::nothing, 0, true,
     "korvind: $VER: korvind 1.009 (24 Jan 2002)\n"},
    {"version_abbreviated_is_not_version", {"-vers"}, feed::four_columns, 1, true, usage},

    // "-threads N": N >= 1.
    {"threads_one", {"-threads", "1"}, feed::four_columns, 0, false, ""},
    {"threads_abbreviated", {"-t", "3"}, feed::four_columns, 0, false, ""},
    {"threads_zero", {"-threads", "0"}, feed::four_columns, 1, true, usage},
    {"threads_negative", {"-threads", "-2"}, feed::four_columns, 1, true, usage},
    {"threads_last", {"-threads"}, feed::four_columns, 1, true, usage},

    // "-format NAME" from two letters, after "-factor": "-f" and "-fa" stay
    // "-factor".
    {"format_npy", {"-format", "npy"}, feed::four_columns, 0, false, ""},
    {"format_abbreviated_any_case", {"-fo", "TIFF"}, feed::four_columns, 0, false, ""},
    {"f_is_still_factor", {"-f", "2", "-v"}, feed::four_columns, 0, false,
     "stretching factor = 8.000000\n"},
    {"fa_is_still_factor", {"-fa", "0.5", "-v"}, feed::four_columns, 0, false,
     "stretching factor = 2.000000\n"},
    {"format_unknown", {"-format", "png"}, feed::four_columns, 1, true, usage},
    {"format_last", {"-format"}, feed::four_columns, 1, true, usage},

    // Settings that leave no inverted value: the run goes on and says why once.
    {"pixsize_zero_warns", {"-pixsize", "0"}, feed::four_columns, 0, false,
     "korvind: every inverted sample will be 0: -pixsize 0 makes the weighting 0"},
    {"factor_zero_warns", {"-factor", "0"}, feed::four_columns, 0, false,
     "korvind: every inverted sample will be 0: -factor 0 makes the weighting infinite\n"},
    {"negative_pixsize_warns", {"-left", "-pixsize", "-0.1"}, feed::four_columns, 0, false,
     "korvind: every inverted sample will be 0: a negative -pixsize makes the weighting "
     "negative"},
    {"negative_factor_warns", {"-factor", "-1"}, feed::four_columns, 0, false,
     "korvind: every inverted sample will be 0: a negative -factor makes the weighting "
     "negative"},
    {"both_negative_is_no_fault", {"-factor", "-1", "-pixsize", "-0.1"}, feed::four_columns, 0,
     false, ""},
    {"pixsize_zero_in_floats", {"-pixsize", "0", "-format", "npy"}, feed::four_columns, 0, false,
     "korvind: every inverted value will be infinite or not a number: -pixsize 0 divides by 0\n"},
    {"negative_factor_in_floats_is_no_fault", {"-factor", "-1", "-format", "tiff"},
     feed::four_columns, 0, false, ""},

    // Settings no image can take: refused with the usage report, nothing written.
    {"pixsize_not_a_number", {"-pixsize", "nan"}, feed::four_columns, 1, true,
     "korvind: '-pixsize' needs a finite number, not 'nan'\nusage: korvind"},
    {"factor_infinite", {"-factor", "inf", "-format", "npy"}, feed::four_columns, 1, true,
     "korvind: '-factor' needs a finite number, not 'inf'\nusage: korvind"},
    {"factor_beyond_single_precision", {"-factor", "1e39"}, feed::four_columns, 1, true,
     "korvind: '-factor' needs a finite number, not 'inf'\nusage: korvind"},
    {"weighting_beyond_single_precision", {"-factor", "1e-40"}, feed::four_columns, 1, true,
     "give a weighting beyond single precision: choose values nearer 1\nusage: korvind"},
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// command_case. Without it a failing case would be described by a dump of the raw bytes of the
// struct.
void PrintTo(const command_case& c, std::ostream* os) { *os << c.name; }

// Builds the image from the enumerator at the time of the run, which keeps the table free of
// binary data. The switch has no default label, so a compiler that checks enum switches can point
// out a feed added without an image.
std::string image_of(feed input) {
  switch (input) {
    case feed::four_columns:
      // The maxval leaves room for the result: a flat row of 100 inverts to 1924 at the edges with
      // the default settings. With a maxval of 255 the program would add its note on saturated
      // samples, and the rows that expect an empty standard error would fail.
      return make_pgm(4, 1, 65535, {100, 100, 100, 100});
    case feed::sixty_four_columns:
      // Wide enough for axes such as 8, 20.5 and 63.5 to lie inside the image. Each sample is 10,
      // so the median of the outer columns is 10 too, which is the figure the background_edge row
      // expects.
      return make_pgm(64, 1, 255, std::vector<std::uint32_t>(64, 10));
    case feed::nothing:
      break;
  }
  // Reached for feed::nothing. Rows with this feed either name a file or end before an image is
  // needed, as with -help and -version.
  return "";
}

// Adds no state or set-up of its own; it binds command_case as the parameter type and gives TEST_P
// and the instantiation below a common name.
class CommandLineTest : public ::testing::TestWithParam<command_case> {};

// Runs once for each row of command_cases. The checks go from the exit status to standard output
// and then standard error, and none of them stops the test, so one failing run shows everything
// that differs.
TEST_P(CommandLineTest, EndsAsExpected) {
  const command_case& c = GetParam();
  // Written for each row, even one that names no file, and with the four-column image whatever the
  // row feeds to standard input.
  const std::string file = write_temp_file("cli_image.pgm", image_of(feed::four_columns));
  // Derived from the path of the file just written, in the same directory, and never created here,
  // so opening it fails because the file is absent and not because the directory is.
  const std::string absent = file + ".missing";
  std::vector<std::string> args;
  // The element is a std::string, so == compares the text with the placeholder and not two
  // pointers. Only an argument that is exactly a placeholder is replaced; one that merely contains
  // it goes through unchanged.
  for (const std::string& a : c.args) args.push_back(a == img ? file : a == missing ? absent : a);

  const run_result r = run_program(args, image_of(c.input));
  EXPECT_EQ(r.status, c.status) << r.err;
  // Only emptiness is judged here; the sample values are checked in the tests further down. The
  // message gives the size because the output may be a binary image.
  EXPECT_EQ(r.out.empty(), c.out_empty) << r.out.size() << " bytes on standard output";
  // The empty fragment needs its own branch: find("") succeeds in any string, so the search below
  // would pass whatever the program had printed.
  if (*c.err == '\0') {
    EXPECT_EQ(r.err, "");
  } else {
    // A search and not an equality, so a row can pin one line of a longer report. The whole error
    // text is printed on failure, since the fragment alone would not show what came instead.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << "standard error:\n" << r.err;
  }
  // A file that cannot be opened is reported by itself, not as a usage fault.
  if (c.status == 1 && std::strcmp(c.err, usage) != 0 && std::strstr(c.err, "usage:") == nullptr) {
    // A row with status 1 that does expect the usage report must therefore have "usage:" in its
    // fragment, or it fails here. The check also covers settings that only the image can prove
    // wrong, such as axis 5 on four columns: the message must come alone.
    EXPECT_EQ(r.err.find("usage:"), std::string::npos);
  }
  // The expectations above do not return from the test when they fail, so the file is removed
  // either way. An ASSERT placed before this line would leave it behind.
  std::remove(file.c_str());
}

// The name function replaces gtest's running numbers, giving names such as
// Table/CommandLineTest.EndsAsExpected/axis_last. A case can then be picked with --gtest_filter
// and keeps its name when rows are inserted above it.
INSTANTIATE_TEST_SUITE_P(Table, CommandLineTest, ::testing::ValuesIn(command_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// The note on saturated samples names the input file, so that it can be
// told apart in a loop; from standard input it names none.
TEST(SaturationNote, NamesTheInputFile) {
  // The same four samples as the table's image but with maxval 255. They invert to 1924, 561, 561
  // and 1924, all above 255, hence the count of 4 in the note.
  const std::string image = make_pgm(4, 1, 255, {100, 100, 100, 100});
  const std::string file = write_temp_file("saturated.pgm", image);
  // The factor offered is 255 / 1924 = 0.1325 rounded down to three places. Rounding to the
  // nearest would give 0.133, and 1924 * 0.133 = 255.9 would be above maxval again.
  const std::string note =
      "4 samples were above maxval and were saved as maxval (largest value 1924); use -factor "
      "0.132 or less to fit them, or -format npy for floats\n";
  EXPECT_EQ(run_program({file}, "").err, "korvind: " + file + ": " + note);
  // Compared whole, so the note must also be the only thing on standard error. Running without
  // arguments and with a lone hyphen has to give the same text.
  EXPECT_EQ(run_program({}, image).err, "korvind: " + note);
  EXPECT_EQ(run_program({"-"}, image).err, "korvind: " + note);
  std::remove(file.c_str());
  // The factor it names does fit them, and one a little larger does not.
  const run_result fits = run_program({"-factor", "0.132"}, image);
  EXPECT_EQ(fits.err, "");
  // The unscaled values times the factor: 1924 * 0.132 = 253.97 gives 254, and 561 * 0.132 = 74.05
  // gives 74. The largest sample ends just under the maxval of 255.
  EXPECT_EQ(pgm_samples(fits.out, 4, 1, 255), (std::vector<std::uint32_t>{254, 74, 74, 254}));
  // 1924 * 0.1331 is about 256.1, just past 255, so the note has to come back. This shows that the
  // factor named is close to the limit and not merely small enough.
  EXPECT_NE(run_program({"-factor", "0.1331"}, image).err, "");
}

// Holds the full text of which the table rows for -help pick single lines. A change to the box has
// to be made here and in the fragments of those rows.
TEST(HelpBox, IsPrintedByteForByte) {
  // The unknown option and the file that does not exist come after -help, which ends the reading
  // of the command line, so neither may be reported.
  const run_result r = run_program({"-help", "-bogus", "not-opened.pgm"}, "");
  EXPECT_EQ(r.status, 255);
  // The box goes to standard error, so a pipeline that expects an image on standard output
  // receives nothing.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "korvind: -----------------------------------------------------------------\n"
            "korvind: | korvind                                                       |\n"
            "korvind: | make a deconvolution with vertical axis as symmetry-line      |\n"
            "korvind: | usage:                                                        |\n"
            "korvind: | korvind [-help] [-axis N] [-factor N] [-left|-right]          |\n"
            "korvind: |         [-pixsize] [-verbose] [pgmfile]                       |\n"
            "korvind: |   axis    : horizontal position of the axis                   |\n"
            "korvind: |   factor  : user defines stretch-factor for the gray levels   |\n"
            "korvind: |   pixsize : size of one pixel in mm (default = 0.1)           |\n"
            "korvind: |   left    : calculating only the left (or right) side         |\n"
            "korvind: |   verbose : output of useful data                             |\n"
            "korvind: |   pgmfile : Name of a pgmfile (optional)                      |\n"
            "korvind: |                                                               |\n"
            "korvind: | for further information please contact the manpage            |\n"
            "korvind: -----------------------------------------------------------------\n"
            "korvind: $VER: korvind 1.009 (24 Jan 2002)\n"
            "korvind: more options (man korvind has them all):\n"
            "korvind:   -axis auto|N.5      find the axis, or put it through the centre of column N\n"
            "korvind:   -all                every image of the input (PGM, NPY stacks, TIFF pages)\n"
            "korvind:   -format npy|tiff    floats in input units per mm instead of PGM samples\n"
            "korvind:   -peel linear|zero   the peel (by default linear for floats, zero for PGM)\n"
            "korvind:   -smooth off         no 1/4, 1/2, 1/4 smoothing: finer rings, more noise\n"
            "korvind:   -background V|edge  take a dark level off every sample first\n"
            "korvind:   -noise poisson|S, -gain G, -sigma file      the uncertainty of every value\n"
            "korvind:   -residual file, -distributions file, -row R what is left, speeds and betas\n"
            "korvind:   -threads N, -quiet, -version\n");
}

// What was wrong, the fixed usage line byte for byte, then the options that
// line leaves out.
TEST(UsageReport, SaysWhatWasWrongAroundTheFixedLine) {
  // One long line with the "korvind: " prefix, split here only for width. An option added to the
  // program's list has to be added at the same place here, since the comparison below is exact.
  const std::string more =
      "korvind: more options: [-axis auto|N.5] [-all] [-format pgm|npy|tiff] [-peel linear|zero] "
      "[-smooth on|off] [-background V|edge] [-noise poisson|S] [-gain G] [-sigma file] "
      "[-residual file] [-distributions file] [-row R] [-threads N] [-quiet] [-version]; see man "
      "korvind\n";
  // The reason is kept without the prefix and the newline, which the comparison below adds.
  struct why_case {
    std::vector<std::string> args;
    std::string why;
  };
  // The rows come in pairs where the wording depends on what was typed: -threads with 0 quotes the
  // value, while -threads alone stops after the requirement. An unknown option is quoted as typed,
  // but the abbreviation -fo is reported by its full name. In the last two rows the lone hyphen
  // already counts as the input file, so whatever follows it is surplus.
  const why_case cases[] = {
      {{"-o", "x.pgm"}, "unknown option '-o'"},
      {{"-bogus"}, "unknown option '-bogus'"},
      {{"-threads", "0"}, "'-threads' needs a whole number, 1 or more, not '0'"},
      {{"-threads"}, "'-threads' needs a whole number, 1 or more"},
      {{"-left", "-right"}, "'-left' and '-right' exclude each other"},
      {{"-axis", "middle"}, "'-axis' needs a whole number, N.5 or 'auto', not 'middle'"},
      {{"-pixsize", "x"}, "'-pixsize' needs a number, not 'x'"},
      {{"-format", "png"}, "unknown format 'png': '-format' takes pgm, npy or tiff"},
      {{"-fo"}, "'-format' needs a format: pgm, npy or tiff"},
      {{"-", "out.pgm"}, "'out.pgm': only one input file"},
      {{"-", "-verbose"}, "'-verbose' after the input file: options go before it"},
  };
  for (const why_case& c : cases) {
    // Each command line gets a good image on standard input, so the only fault the program can
    // report is in the arguments.
    const run_result r = run_program(c.args, image_of(feed::four_columns));
    EXPECT_EQ(r.status, 1) << c.why;
    EXPECT_EQ(r.out, "") << c.why;
    // Equality and not a search: the reason must come first and nothing may stand between or after
    // the three parts.
    EXPECT_EQ(r.err, "korvind: " + c.why + "\n" + usage + more);
  }
}

// A one-row image of four columns, samples 100, maxval 65535.
const std::string four_columns = image_of(feed::four_columns);

// Unlike command_case, a row here pins the complete result: each output sample and the whole of
// standard error.
struct report_case {
  // Used only in the failure trace and not as a gtest name, so it is free of gtest's limits on
  // characters.
  const char* name;
  std::vector<std::string> args;
  // Samples from left to right; the axis at 2 falls between the second and the third.
  std::vector<std::uint32_t> out;
  std::string report;
};

// Has to be defined before report_cases, whose rows append to it while the program starts: objects
// in one source file are initialised in the order of their definitions. The row and column counts
// belong to the four-column image and the pixel size is the default.
const std::string report_head =
    "korvind: $VER: korvind 1.009 (24 Jan 2002)\n"
    "korvind: Calculating a portable graymap with 1 rows and 4 cols\n"
    "korvind:   resuming a pixelsize of 0.100000 mm\n";

// A flat row inverts to the same values on both sides of the axis, 1924 at the edge and 561 beside
// the axis. With one side chosen, the two columns of the other side keep their input value of 100,
// and the weighting line of that side is missing. The linear row expects the same samples as the
// plain right side, so only the report tells the two apart, with its extra line between the side
// and the axis.
const report_case report_cases[] = {
    {"default_settings", {"-verbose"}, {1924, 561, 561, 1924},
     report_head + "korvind:   axis = 2, stretching factor = 4.000000\n"
                   "korvind:   left side weighting = 0.039270\n"
                   "korvind:  right side weighting = 0.039270\n"},
    {"left_side_only", {"-left", "-verbose"}, {1924, 561, 100, 100},
     report_head + "korvind:      only the left side!\n"
                   "korvind:   axis = 2, stretching factor = 4.000000\n"
                   "korvind:   left side weighting = 0.039270\n"},
    {"right_side_only", {"-right", "-verbose"}, {100, 100, 561, 1924},
     report_head + "korvind:      only the right side!\n"
                   "korvind:   axis = 2, stretching factor = 4.000000\n"
                   "korvind:  right side weighting = 0.039270\n"},
    {"linear_right_side_only", {"-linear", "-right", "-verbose"}, {100, 100, 561, 1924},
     report_head + "korvind:      only the right side!\n"
                   "korvind:   linear peel: negative rings are kept\n"
                   "korvind:   axis = 2, stretching factor = 4.000000\n"
                   "korvind:  right side weighting = 0.039270\n"},
};

TEST(RunReport, ByteForByte) {
  for (const report_case& c : report_cases) {
    // All rows share one test, so without the trace a failure would not say which row it came
    // from.
    SCOPED_TRACE(c.name);
    const run_result r = run_program(c.args, four_columns);
    EXPECT_EQ(r.status, 0);
    // The samples are read back for the same size and maxval as the input, because the run must
    // keep both.
    EXPECT_EQ(pgm_samples(r.out, 4, 1, 65535), c.out);
    EXPECT_EQ(r.err, c.report);
  }
}

}  // namespace
}  // namespace korvind

namespace korvind {
namespace {

// Spellings of one axis give the same bytes; a whole number keeps the
// meaning it always had, and N.5 is the centre of column N.
TEST(AxisSpelling, SameAxisSameBytes) {
  // The samples vary from column to column, so shifting the axis by half a column changes the
  // output. On a flat image the inequalities at the end could not be relied on to tell the axes
  // apart.
  const std::string image = make_pgm(64, 3, 4095, random_samples(64 * 3, 4095, 8));
  // Each inner list holds spellings of one axis: 0x14 is 16 + 4 = 20, 024 is octal for 2 * 8 + 4 =
  // 20, and text after the number is ignored. In the last group no option, 0 and 32 all mean half
  // the width of 64. The order of the groups matters, since the checks after the loop use the
  // first two by index.
  const std::vector<std::vector<std::vector<std::string>>> groups = {
      {{"-axis", "20"}, {"-axis", "20.0"}, {"-axis", "20px"}, {"-axis", "0x14"}, {"-axis", "024"}},
      {{"-axis", "20.5"}, {"-axis", "20.50"}, {"-axis", "20.5px"}},
      {{}, {"-axis", "0"}, {"-axis", "32"}},
  };
  std::vector<std::string> firsts;
  for (const auto& group : groups) {
    // The first spelling of the group is the reference for the others.
    const run_result first = run_program(group[0], image);
    // Stops the test at once: if the reference run failed, equal outputs could merely mean that
    // each spelling failed alike.
    ASSERT_EQ(first.status, 0) << first.err;
    // Starts with the reference spelling again, so the loop also shows that two runs with
    // identical arguments give identical bytes.
    for (const auto& args : group) {
      const run_result r = run_program(args, image);
      EXPECT_EQ(r.status, 0) << args[1] << ": " << r.err;
      EXPECT_TRUE(r.out == first.out) << args[1];
    }
    // Adds one output for each group in order, so the index here equals the index in groups.
    firsts.push_back(first.out);
  }
  // The centre of column 20 is neither boundary beside it.
  EXPECT_NE(firsts[1], firsts[0]);
  // The check above would catch a fraction that is dropped, turning 20.5 into 20; this one catches
  // a fraction that is rounded up to 21.
  EXPECT_NE(firsts[1], run_program({"-axis", "21"}, image).out);
}

}  // namespace
}  // namespace korvind
