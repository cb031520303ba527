#ifndef KORVIND_INVERSION_FIND_AXIS_H
#define KORVIND_INVERSION_FIND_AXIS_H

#include <cstdint>
#include <string>

namespace korvind {

// Where an image is most nearly mirror-symmetric. Positions are column
// coordinates: column c spans [c, c+1), so boundary a lies at a and the centre
// of column c at c + 0.5.
struct axis_finding {
  bool found = false;  // false: no usable symmetry, and why says so
  // The column boundary about which the image is most nearly symmetric,
  // 1 .. cols-1: columns 0 .. axis-1 are the left half.
  int axis = 0;
  // Sub-column estimate of the symmetry centre, within half a column of axis.
  double centre = 0.0;
  // Share of the mirrored structure that the best position leaves unmatched:
  // 0 for a perfect mirror, about 0.5 for noise alone.
  double asymmetry = 1.0;
  // 0 .. 1: how clearly the chosen boundary beats its neighbours and every
  // other candidate, and how consistently the image's bands of rows show
  // the mirror (defined in find_axis.cc); below 0.5 the finding is doubtful.
  double confidence = 0.0;
  // The centre lies near a column centre (within 0.15 columns), so the
  // boundaries on either side of it are both about half a column off. On a
  // doubtful finding the centre, and so this flag, is itself uncertain.
  bool on_column_centre = false;
  // The finding is shaky enough that the program should say so even when it
  // is not verbose; why then says what makes it doubtful.
  bool doubtful = false;
  // One line: why nothing was found, or what makes a finding doubtful.
  std::string why;
};

// Finds the vertical mirror axis of an image from the image alone. samples
// holds rows x cols values, row-major, none above maxval; every row given is
// used, so the caller bounds the work by how many leading rows it passes.
// Pure: reads only its arguments, allocates its own scratch, reports nothing,
// and gives the same answer on every machine and build (plain double
// arithmetic in a fixed order). Costs one pass over the samples to add the
// rows up, plus a search of a few hundred pair comparisons per column for
// widths up to about 8192, growing as cols^2 beyond.
// Only positions with at least min(16, cols / 10) columns (4 at least) on
// the narrower side are considered. Refuses (found == false, why set) an
// empty image, one of fewer than 8 columns, a flat image, one that is flat
// but for a linear brightness gradient, and one whose best mirror axis still
// leaves a large part of its structure unmatched.
axis_finding find_axis(const std::uint32_t* samples, int rows, int cols, std::uint32_t maxval);

}  // namespace korvind

#endif
