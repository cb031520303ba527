#!/usr/bin/env bash
# The programs that read korvind's float output, run for real: numpy.load,
# tifffile, libtiff's tiffinfo and ImageJ. Exits 77 (skipped), saying why,
# where the client is not installed.
#   usage: float_clients_test.sh numpy|tifffile|tiffinfo|imagej KORVIND PROJECT_RINGS
#                                SOURCE_DIR [PYTHON]
set -euo pipefail
client=$1 korvind=$2 rings=$3 src=$4 python=${5:-python3}
skip() { echo "SKIP: $*"; exit 77; }

# The first Python 3 that imports the modules given: the one named, python3
# on PATH, then Debian's.
find_python() {
  local p
  for p in "$python" python3 /usr/bin/python3; do
    if command -v "$p" >/dev/null 2>&1 && "$p" -c "import $1" >/dev/null 2>&1; then
      echo "$p"
      return 0
    fi
  done
  return 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Three 16-bit frames of one size (an ImageJ stack), then a small odd one.
for seed in 1 2 3; do
  "$rings" -cols 64 -rows 32 -depth 16 -noise 200 -seed $seed
done > "$work/frames.pgm"
head -c "$(($(wc -c < "$work/frames.pgm") / 3 * 2))" "$work/frames.pgm" > "$work/cut.pgm"
cp "$work/frames.pgm" "$work/stack.pgm"
"$rings" -cols 13 -rows 9 -depth 16 -noise 100 -seed 4 > "$work/odd.pgm"
cat "$work/odd.pgm" >> "$work/frames.pgm"
# A stream that fails after two complete images.
printf 'P5 junk' >> "$work/cut.pgm"
# One that fails inside its third image, after 20 of its 32 rows.
head -c "$(($(wc -c < "$work/cut.pgm") - 7 + 18 + 20 * 128 + 50))" "$work/frames.pgm" \
  > "$work/inside.pgm"

case $client in
  numpy | tifffile)
    py=$(find_python "numpy, $client" | head -1) ||
      skip "no Python 3 that imports numpy and $client (tried $python, python3 on PATH and" \
           "/usr/bin/python3; Debian: python3-numpy python3-tifffile)"
    "$py" "$src/tests/e2e/float_clients_test.py" "$client" "$korvind" "$work" "$src"
    ;;
  tiffinfo)
    command -v tiffinfo >/dev/null 2>&1 || skip "tiffinfo is not installed (Debian: libtiff-tools)"
    "$korvind" -all -format tiff < "$work/frames.pgm" | cat > "$work/frames.tif"
    # The stream that fails after two images: both pages must be whole.
    if "$korvind" -all -format tiff "$work/cut.pgm" > "$work/cut.tif" 2>/dev/null; then
      echo "FAIL: a stream ending in junk gave status 0"; exit 1
    fi
    if "$korvind" -all -format tiff "$work/inside.pgm" > "$work/inside.tif" 2>/dev/null; then
      echo "FAIL: a stream cut inside an image gave status 0"; exit 1
    fi
    "$korvind" -format tiff "$work/odd.pgm" > "$work/odd.tif"
    for f in frames:4 cut:2 inside:3 odd:1; do
      name=${f%:*} pages=${f#*:}
      # -D reads every strip of every page; any message on stderr is a fault.
      tiffinfo -D "$work/$name.tif" > "$work/$name.info" 2> "$work/$name.err" ||
        { echo "FAIL: tiffinfo $name.tif failed:"; cat "$work/$name.err"; exit 1; }
      if [ -s "$work/$name.err" ]; then
        echo "FAIL: tiffinfo warns on $name.tif:"; cat "$work/$name.err"; exit 1
      fi
      got=$(grep -c '^TIFF Directory at offset' "$work/$name.info" || true)
      [ "$got" = "$pages" ] || { echo "FAIL: $name.tif: $got pages, not $pages"; exit 1; }
      grep -q 'Sample Format: IEEE floating point' "$work/$name.info" &&
        grep -q 'Bits/Sample: 32' "$work/$name.info" ||
        { echo "FAIL: $name.tif is not 32-bit float:"; cat "$work/$name.info"; exit 1; }
    done
    grep -q 'Image Width: 64 Image Length: 20$' "$work/inside.info" ||
      { echo "FAIL: the page cut short does not hold its 20 complete rows:"; cat "$work/inside.info"; exit 1; }
    echo "tiffinfo reads every page of 4 files without a warning"
    ;;
  imagej)
    # Debian's imagej package; its jar is run directly, as its wrapper script
    # ends with status 1 even after a good run.
    jar=/usr/share/java/ij.jar
    [ -f "$jar" ] || skip "ImageJ is not installed ($jar is missing; Debian: imagej)"
    command -v java >/dev/null 2>&1 || skip "no java to run ImageJ with (Debian: imagej)"
    command -v xvfb-run >/dev/null 2>&1 || skip "xvfb-run is not installed (Debian: xvfb xauth)"
    py=$(find_python numpy | head -1) ||
      skip "no Python 3 with numpy to compare ImageJ's means with (Debian: python3-numpy)"
    # The three frames of one size: ImageJ opens them as a stack.
    "$korvind" -all -format tiff "$work/stack.pgm" > "$work/stack.tif"
    "$korvind" -all -format npy "$work/stack.pgm" > "$work/stack.npy"
    cat > "$work/means.ijm" <<'MACRO'
open(getArgument());
print("slices " + nSlices);
for (i = 1; i <= nSlices; i++) {
  setSlice(i);
  getStatistics(area, mean);
  print("mean " + i + " " + d2s(mean, 9));
}
MACRO
    # ImageJ builds its menus even in batch mode, so it needs a display.
    HOME=$work timeout 300 xvfb-run -a java -Xmx512m -cp "$jar" ij.ImageJ \
      -batch "$work/means.ijm" "$work/stack.tif" \
      > "$work/imagej.out" 2> "$work/imagej.err" ||
      { echo "FAIL: ImageJ failed:"; cat "$work/imagej.out" "$work/imagej.err"; exit 1; }
    "$py" - "$work/stack.npy" "$work/imagej.out" <<'PY'
import sys
import numpy as np
with open(sys.argv[1], "rb") as f:
    arrays = [np.load(f) for _ in range(3)]
lines = open(sys.argv[2]).read().split("\n")
slices = [l for l in lines if l.startswith("slices ")]
means = [float(l.split()[2]) for l in lines if l.startswith("mean ")]
print("ImageJ:", slices, means)
assert slices == ["slices 3"], slices
expected = [a.astype(np.float64).mean() for a in arrays]
print("numpy: ", expected)
assert len(means) == 3 and np.allclose(means, expected, rtol=1e-7, atol=0), (means, expected)
PY
    ;;
  *)
    echo "unknown client $client"; exit 2
    ;;
esac
