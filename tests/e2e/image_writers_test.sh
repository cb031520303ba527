#!/usr/bin/env bash
# The readers of korvind's input formats on files that real writers make:
# numpy (np.save) and tifffile through image_writers_test.py, ffmpeg's TIFF
# and PNG, and ImageJ's TIFF. Each file is read through read_images, which
# reads as the command line does, and compared with the PGM it was made from
# (or the array that was written). Exits 77 (skipped), saying why, where the
# writer is not installed.
#   usage: image_writers_test.sh numpy|tifffile|ffmpeg|imagej READ_IMAGES PROJECT_RINGS
#                                SOURCE_DIR [PYTHON]
set -euo pipefail
client=$1 read_images=$2 rings=$3 src=$4 python=${5:-python3}
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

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

# The samples of every image read, one row a line, without the header lines.
samples() { "$read_images" -text "$1" | grep -v '^image \|^end$'; }

# file $1 reads as the PGM $2 does, with header line $3.
same_as_pgm() {
  "$read_images" -text "$1" > "$work/got.txt" || fail "$1: $(tail -1 "$work/got.txt")"
  head -1 "$work/got.txt" | grep -qx "$3" || fail "$1: header $(head -1 "$work/got.txt"), not $3"
  diff <(samples "$2") <(grep -v '^image \|^end$' "$work/got.txt") > /dev/null ||
    fail "$1: samples differ from $2's"
  echo "ok   $1: $3, the samples of $2"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$rings" -cols 64 -rows 32 -depth 16 -noise 200 -seed 1 > "$work/g16.pgm"
"$rings" -cols 64 -rows 32 -depth 8 -noise 20 -seed 2 > "$work/g8.pgm"
for s in 1 2 3; do
  "$rings" -cols 40 -rows 24 -depth 16 -noise 100 -seed $s > "$work/s$s.pgm"
done

case $client in
  numpy | tifffile)
    modules=numpy
    [ "$client" = tifffile ] && modules="numpy, tifffile"
    py=$(find_python "$modules" | head -1) ||
      skip "no Python 3 that imports $modules (tried $python, python3 on PATH and" \
           "/usr/bin/python3; Debian: python3-numpy python3-tifffile)"
    "$py" "$src/tests/e2e/image_writers_test.py" "$client" "$read_images" "$work"
    ;;
  ffmpeg)
    command -v ffmpeg >/dev/null 2>&1 || skip "ffmpeg is not installed (Debian: ffmpeg)"
    for algo in raw packbits lzw deflate; do
      ffmpeg -nostdin -loglevel error -y -i "$work/g16.pgm" -pix_fmt gray16le \
        -compression_algo $algo "$work/g16_$algo.tif"
      same_as_pgm "$work/g16_$algo.tif" "$work/g16.pgm" "image 64 32 u16 65535 tiff"
      ffmpeg -nostdin -loglevel error -y -i "$work/g8.pgm" -pix_fmt gray \
        -compression_algo $algo "$work/g8_$algo.tif"
      same_as_pgm "$work/g8_$algo.tif" "$work/g8.pgm" "image 64 32 u8 255 tiff"
    done
    # A PNG is refused with the command that converts it, which works.
    ffmpeg -nostdin -loglevel error -y -i "$work/g16.pgm" "$work/g16.png"
    if "$read_images" "$work/g16.png" > "$work/png.txt"; then fail "a PNG was read"; fi
    expected='error PNG image: convert it with `ffmpeg -i in.png -pix_fmt gray16be out.pgm`'
    [ "$(cat "$work/png.txt")" = "$expected" ] || fail "the PNG's reason: $(cat "$work/png.txt")"
    echo "ok   the PNG: ${expected#error }"
    (cd "$work" && cp g16.png in.png && ffmpeg -nostdin -loglevel error -y -i in.png -pix_fmt gray16be out.pgm)
    same_as_pgm "$work/out.pgm" "$work/g16.pgm" "image 64 32 u32 65535 pgm"
    ;;
  imagej)
    # Debian's imagej package; its jar is run directly, as its wrapper script
    # ends with status 1 even after a good run.
    jar=/usr/share/java/ij.jar
    [ -f "$jar" ] || skip "ImageJ is not installed ($jar is missing; Debian: imagej)"
    command -v java >/dev/null 2>&1 || skip "no java to run ImageJ with (Debian: imagej)"
    command -v xvfb-run >/dev/null 2>&1 || skip "xvfb-run is not installed (Debian: xvfb xauth)"
    cat > "$work/save.ijm" <<'MACRO'
dir = getArgument();
open(dir + "/g16.pgm"); saveAs("Tiff", dir + "/ij16.tif");
run("32-bit"); saveAs("Tiff", dir + "/ij32.tif"); close();
open(dir + "/g8.pgm"); saveAs("Tiff", dir + "/ij8.tif"); close();
open(dir + "/s1.pgm"); open(dir + "/s2.pgm"); open(dir + "/s3.pgm");
run("Images to Stack", "name=Stack title=[] use");
saveAs("Tiff", dir + "/stack.tif");
print("saved " + nSlices);
MACRO
    # ImageJ builds its menus even in batch mode, so it needs a display.
    HOME=$work timeout 300 xvfb-run -a java -Xmx512m -cp "$jar" ij.ImageJ \
      -batch "$work/save.ijm" "$work" > "$work/imagej.out" 2> "$work/imagej.err" ||
      fail "ImageJ failed: $(cat "$work/imagej.out" "$work/imagej.err")"
    grep -qx 'saved 3' "$work/imagej.out" || fail "ImageJ said: $(cat "$work/imagej.out")"
    same_as_pgm "$work/ij16.tif" "$work/g16.pgm" "image 64 32 u16 65535 tiff"
    # Integer-valued floats print as the integers.
    same_as_pgm "$work/ij32.tif" "$work/g16.pgm" "image 64 32 f32 0 tiff"
    same_as_pgm "$work/ij8.tif" "$work/g8.pgm" "image 64 32 u8 255 tiff"
    cat "$work/s1.pgm" "$work/s2.pgm" "$work/s3.pgm" > "$work/stack.pgm"
    "$read_images" -text "$work/stack.tif" | grep -c '^image 40 24 u16 65535 tiff$' | grep -qx 3 ||
      fail "the stack is not 3 pages of 40 x 24 u16"
    diff <(samples "$work/stack.pgm") <(samples "$work/stack.tif") > /dev/null ||
      fail "the stack's pages differ from the PGMs"
    echo "ok   ImageJ's stack: 3 pages, the samples of 3 PGMs"
    # Cut in its second page's samples: the first page whole, then the reason.
    head -c $(($(wc -c < "$work/stack.tif") / 2)) "$work/stack.tif" > "$work/cut.tif"
    if "$read_images" -text "$work/cut.tif" > "$work/cut.txt"; then fail "a cut stack was read"; fi
    [ "$(grep -c '^image ' "$work/cut.txt")" = 1 ] || fail "the cut stack did not give its first page"
    tail -1 "$work/cut.txt" | grep -q '^error truncated after page 1\b' ||
      fail "the cut stack's reason: $(tail -1 "$work/cut.txt")"
    diff <(samples "$work/s1.pgm") <(grep -v '^image \|^end$\|^error ' "$work/cut.txt") > /dev/null ||
      fail "the cut stack's first page differs"
    echo "ok   ImageJ's stack cut short: $(tail -1 "$work/cut.txt")"
    ;;
  *)
    echo "unknown client $client"; exit 2
    ;;
esac
