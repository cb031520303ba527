/*
 * Matches a command-line argument against an option keyword by its leading letters: with
 * min_length 2, both -ax and --AX name -axis, while -a does not.
 */
#include "imagelib/keymatch.h"

#include <cctype>
#include <cstring>

namespace korvind {

int pm_keymatch(const char* arg, const char* keyword, int min_length) {
  if (arg[0] != '-' || keyword[0] != '-') return 0;
  // "--axis" is read as "-axis", as users of other tools expect.
  const char* letters = arg[1] == '-' ? arg + 2 : arg + 1;
  const char* key = keyword + 1;
  const std::size_t length = std::strlen(letters);
  // A length above the keyword's is refused here, which keeps key[i] inside the keyword below.
  if (length == 0 || length < static_cast<std::size_t>(min_length > 0 ? min_length : 0) ||
      length > std::strlen(key))
    return 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (std::tolower(static_cast<unsigned char>(letters[i])) !=
        std::tolower(static_cast<unsigned char>(key[i])))
      return 0;
  }
  return 1;
}

}  // namespace korvind
