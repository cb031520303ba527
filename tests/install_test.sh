#!/bin/sh
# Installs the build into a fresh prefix, builds examples/engine_example
# against the installed package alone (find_package(korvind)), and checks
# that it writes the bytes the command line writes for the same images.
#   install_test.sh BUILD_DIR SOURCE_DIR KORVIND PROJECT_RINGS
set -eu
build=$1 source=$2 korvind=$3 project_rings=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$source/examples/engine_example" -B "$work/example" \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/example" >/dev/null
example=$work/example/invert_pgm

"$project_rings" -cols 300 -rows 120 -depth 16 -noise 3 > "$work/rings16.pgm"
"$project_rings" -cols 257 -rows 40 -depth 8 -noise 2 > "$work/rings8.pgm"
for image in rings16 rings8; do
  for axis in "" 100; do
    "$korvind" ${axis:+-axis $axis} "$work/$image.pgm" > "$work/cli.pgm"
    "$example" $axis < "$work/$image.pgm" > "$work/lib.pgm"
    cmp "$work/cli.pgm" "$work/lib.pgm" || { echo "$image axis '$axis': outputs differ"; exit 1; }
  done
done
echo "install_test: the installed library's example writes the command line's bytes"
