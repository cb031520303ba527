#!/usr/bin/env bash
# The figures of "10,000 frames" in docs/command-line.md: a long stack of
# 16-bit frames, as one NPY array and as one multi-page TIFF file, through one
# run of korvind -all into 32-bit floats (NPY and TIFF), with the wall time,
# the rate in frames per second and the peak memory (GNU time's maximum
# resident set size) of each run.
#
#   bench/long_stack.sh [BUILD_DIR] [FRAMES] [SIZE]     (default: build 1000 1024)
#
# The frames are SIZE x SIZE: the two Gaussian rings of the worked example
# about the middle boundary, 2000 counts at the peak, with Poisson noise; 16
# distinct noisy frames repeat through the stack. The stacks and the outputs
# go to a scratch directory under BUILD_DIR (FRAMES x SIZE^2 x 2 bytes in,
# twice that out: 2 GiB and 4 GiB at the defaults), deleted at the end.
# The runs write real files, so the disk's speed is part of the figures.
# Needs GNU time (/usr/bin/time) and a Python 3 with numpy and tifffile
# (PYTHON, default /usr/bin/python3). Prints the machine's load before each run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
frames=${2:-1000}
size=${3:-1024}
python=${PYTHON:-/usr/bin/python3}
korvind=$build/app/korvind
[ -x "$korvind" ] || { echo "no $korvind: build the target korvind first" >&2; exit 1; }

work=$(mktemp -d "$build/long_stack.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$python" - "$work" "$frames" "$size" <<'EOF'
import sys
import numpy as np
import tifffile

work, frames, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
# The worked example's object (examples/project_rings.cc): two Gaussian
# rings, ring m holding the profile at radius m + 0.5, projected in the ring
# model korvind inverts, times a vertical envelope, counted with Poisson noise.
half = size // 2
centre = np.arange(half) + 0.5  # of the rings, and of the columns' lines of sight
profile = 0.6 * np.exp(-0.5 * ((centre - 0.30 * half) / (0.12 * half)) ** 2) + \
          np.exp(-0.5 * ((centre - 0.68 * half) / (0.05 * half)) ** 2)
edge = np.arange(half + 1.0)
# path[k, m]: the line of sight of column k, from the axis out to ring edge m
path = np.sqrt(np.clip(edge[None, :] ** 2 - centre[:, None] ** 2, 0, None))
projection = (np.diff(path, axis=1) * profile[None, :]).sum(axis=1)
row = np.concatenate([projection[::-1], projection])
envelope = np.exp(-0.5 * ((np.arange(size) + 0.5 - size / 2) / (0.3 * size)) ** 2)
mean = 2000 * np.outer(envelope, row) / row.max()
rng = np.random.default_rng(7)
distinct = [rng.poisson(mean).astype("<u2") for _ in range(16)]
stack = np.lib.format.open_memmap(f"{work}/stack.npy", mode="w+", dtype="<u2",
                                  shape=(frames, size, size))
for i in range(frames):
    stack[i] = distinct[i % 16]
stack.flush()
with tifffile.TiffWriter(f"{work}/stack.tif", bigtiff=frames * size * size * 2 > 2**32 - 2**26) as tif:
    for i in range(frames):
        tif.write(distinct[i % 16], contiguous=True, photometric="minisblack")
EOF

echo "stack: $frames frames of $size x $size, 16 bits ($(du -m "$work/stack.npy" | cut -f1) MiB as NPY)"
for input in npy tif; do
  for format in npy tiff; do
    echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
    /usr/bin/time -v -o "$work/time.txt" "$korvind" -all -format "$format" -axis auto \
      "$work/stack.$input" > "$work/out.$format"
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
    peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
    cpu=$(awk -F': ' '/User time|System time/ { s += $2 } END { print s }' "$work/time.txt")
    seconds=$(echo "$wall" | awk -F: '{ s = 0; for (i = 1; i <= NF; ++i) s = s * 60 + $i; print s }')
    awk -v i="$input" -v f="$format" -v s="$seconds" -v c="$cpu" -v n="$frames" -v p="$peak" \
        -v b="$(stat -c %s "$work/out.$format")" 'BEGIN {
      printf "%-4s -> %-4s %7.1f s wall, %7.1f s cpu, %6.1f frames/s, peak memory %5.1f MiB, output %.0f MiB\n",
             i, f, s, c, n / s, p / 1024, b / 1048576 }'
    rm -f "$work/out.$format"
  done
done
