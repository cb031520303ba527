#!/usr/bin/env bash
# Regenerates the worked example's pictures in docs/ from a build directory:
#   docs/make_pictures.sh [BUILD_DIR]        (default: build)
# Makes examples/rings.pgm and its profile table afresh with project_rings,
# inverts the image with korvind, and draws the input, the result and one row
# of the result against the true profile; then docs/make_figures.py draws the
# input and the result side by side (docs/rings-example.png, the README's
# picture) and the two geometries of the axis (docs/geometries.png). Prints
# the reconstruction error of that row. Needs ImageMagick and gnuplot (Debian:
# imagemagick, gnuplot-nox) and a Python with numpy and matplotlib (PYTHON,
# default python3); korvind itself needs none of them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cols=256
rows=128
middle=$((rows / 2))

# Some machines put a stand-in named convert ahead of ImageMagick's on PATH.
convert=$(command -v convert-im6.q16 || command -v convert)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/examples/project_rings" -cols "$cols" -rows "$rows" -depth 16 \
  -table examples/rings-profile.txt > examples/rings.pgm
"$build/app/korvind" examples/rings.pgm > "$work/rings-inverted.pgm"

# Both images use a small part of 0..65535, so each is stretched to full
# black..white, and shown at twice the size; docs/example.md says so.
"$convert" examples/rings.pgm -auto-level -scale 200% -depth 8 -strip docs/rings-input.png
"$convert" "$work/rings-inverted.pgm" -auto-level -scale 200% -depth 8 -strip docs/rings-inverted.png

# Samples of the middle row: raw PGM, two bytes per sample, after the header.
size=$(stat -c %s "$work/rings-inverted.pgm")
offset=$((size - cols * rows * 2 + middle * cols * 2))
dd if="$work/rings-inverted.pgm" iflag=skip_bytes,count_bytes skip="$offset" \
  count=$((cols * 2)) status=none | od -An -v -tu1 -w2 | awk '{ print NR - 1, $1 * 256 + $2 }' > "$work/row.txt"

# Column c lies at k + 0.5 from the axis: k = axis-1-c on the left, c-axis on the right.
awk -v axis=$((cols / 2)) '
  FNR == NR { if ($1 !~ /^#/) expected[n++] = $4; next }
  {
    k = $1 < axis ? axis - 1 - $1 : $1 - axis
    print $1, $2, expected[k], ($1 < axis ? -1 : 1) * ($1 + 0.5 < axis ? axis - $1 - 0.5 : $1 + 0.5 - axis)
  }' examples/rings-profile.txt "$work/row.txt" > "$work/compare.txt"

awk '{ d = $2 - $3; s += d * d; if (d < 0) d = -d; if (d > worst) worst = d; if ($3 > peak) peak = $3 }
     END { printf "row %d: RMS error %.2f %% of the peak, worst column %.2f %%\n",
           '"$middle"', 100 * sqrt(s / NR) / peak, 100 * worst / peak }' "$work/compare.txt"

gnuplot <<EOF
set terminal pngcairo size 800,420 font "sans,10"
set output "docs/rings-profile.png"
set title "Row $middle of the inverted image against the true radial profile"
set xlabel "signed distance from the axis (pixels; left half negative)"
set ylabel "output sample"
set key top center
set grid
set xrange [-130:130]
set yrange [0:*]
plot "$work/compare.txt" using 4:3 with lines lw 3 lc rgb "#9ecae1" title "true profile / w", \
     "" using 4:2 with points pt 7 ps 0.5 lc rgb "#d62728" title "korvind output"
EOF
echo "wrote docs/rings-input.png docs/rings-inverted.png docs/rings-profile.png"
"${PYTHON:-python3}" docs/make_figures.py "$work/rings-inverted.pgm"
