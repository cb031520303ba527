#!/bin/sh
# -version prints the program's banner as it has always read, then the
# version of this build, which is the library's (project(VERSION) in
# CMakeLists.txt), and nothing else.
#   version_test.sh KORVIND VERSION
set -eu
korvind=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
"$korvind" -version >"$work/out" 2>"$work/err" || status=$?
printf 'korvind: $VER: korvind 1.009 (24 Jan 2002)\nkorvind: korvind %s\n' "$version" >"$work/want"
[ "$status" -eq 0 ] || { echo "FAIL: korvind -version ended with status $status"; exit 1; }
[ ! -s "$work/out" ] || { echo "FAIL: korvind -version wrote to standard output"; exit 1; }
cmp -s "$work/err" "$work/want" || {
  echo "FAIL: korvind -version said:"; cat "$work/err"; echo "expected:"; cat "$work/want"; exit 1
}
echo "version_test: -version says the banner and korvind $version"
