#!/bin/sh
# Checks app/korvind.1: it renders without a single warning, and every option
# the program accepts has an entry of its own in OPTIONS.
#   usage: man_page_test.sh SOURCE_DIR
set -u
src=${1:?usage: man_page_test.sh SOURCE_DIR}
page=$src/app/korvind.1
parser=$src/app/command_line.cc
failed=0

fail() {
  echo "FAIL: $*"
  failed=1
}

[ -f "$page" ] || { echo "FAIL: $page is missing"; exit 1; }
command -v groff >/dev/null 2>&1 || { echo "FAIL: groff is not installed"; exit 1; }

# Every warning counts (-ww); -z formats without output.
warnings=$(groff -man -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff -man -ww -z warns:
$warnings"

# The terminal rendering must work too, and so must man -l where man is there.
warnings=$(groff -man -ww -Tutf8 "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "groff -man -ww -Tutf8 warns:
$warnings"
if command -v man >/dev/null 2>&1; then
  rendered=$(LC_ALL=C MANWIDTH=80 man --warnings -l "$page" 2>"${TMPDIR:-/tmp}/korvind_man_err.$$")
  err=$(cat "${TMPDIR:-/tmp}/korvind_man_err.$$")
  rm -f "${TMPDIR:-/tmp}/korvind_man_err.$$"
  [ -z "$err" ] || fail "man -l warns:
$err"
  echo "$rendered" | grep -Eq '^ +korvind +- ' || fail "man -l shows no NAME line"
fi

# The keywords of the parser's table, plus the start-up options.
options=$(sed -n 's/.*pm_keymatch([^"]*"\(-[a-z]*\)".*/\1/p' "$parser")
[ -n "$options" ] || fail "no pm_keymatch keyword found in $parser"
for option in $options -quiet -version; do
  name=${option#-}
  # An entry is a .TP paragraph whose tag line starts with the option,
  # written "\-name" in bold (.B or .BI), alone or followed by its value.
  if ! awk -v name="$name" '
      prev == ".TP" && ($1 == ".B" || $1 == ".BI" || $1 == ".BR") && $2 == "\\-" name { found = 1 }
      { prev = $0 }
      END { exit found ? 0 : 1 }' "$page"; then
    fail "option $option has no entry in $page"
  fi
done

count=$(echo $options -quiet -version | wc -w)
if [ "$failed" -eq 0 ]; then
  echo "man page renders cleanly and documents all $count options"
fi
exit "$failed"
