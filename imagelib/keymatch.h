#ifndef KORVIND_IMAGELIB_KEYMATCH_H
#define KORVIND_IMAGELIB_KEYMATCH_H

namespace korvind {

// Non-zero when arg names the option keyword (both written with their leading
// "-"): ignoring letter case, the letters of arg after its "-" (or "--") are a
// prefix of the keyword's letters and at least min_length letters long.
int pm_keymatch(const char* arg, const char* keyword, int min_length);

}  // namespace korvind

#endif
