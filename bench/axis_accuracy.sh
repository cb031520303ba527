#!/usr/bin/env bash
# How often the axis finder names the true axis, boundary or column centre,
# on seeded synthetic images made by examples/project_rings: half the centres
# on column boundaries and half on column centres, anywhere from the middle
# to a tenth of the width from an edge (the object then cut off by the nearer
# edge), widths from 8 to 2048 columns, odd and even, heights from an eighth
# of the width to 1.5 times it, 8 and 16 bits, Gaussian noise up to 5 % of
# the peak or Poisson counts down to 5 at the peak, constant backgrounds,
# gradients, small one-sided spots, small and large objects.
#
#   bench/axis_accuracy.sh [-b BUILD_DIR] [-n CASES] [-s SEED] [-f FINDER]
#                          [-t int|float] [-p] [-e] [-r] [-k]
#
# -t float  the images are float64 arrays (project_rings -float: the values
#           divided by maxval, not rounded), not PGM samples.
# -p        Poisson noise (project_rings -counts) in place of Gaussian.
# -e        photo-electron images (project_rings -photo-electrons: rings in
#           the image plane, symmetric both ways) in place of projections,
#           the centre on a boundary or a line centre both ways.
# -r        the row finder (axis_finder -rows) on photo-electron images,
#           scored on the row centre. (Projections are no test of it: their
#           only structure down the rows is a broad envelope, which near its
#           top a gradient and a shifted mirror fit alike.)
# FINDER is a command run as `FINDER image` that prints one line:
# "AXIS CENTRE CONFIDENCE DOUBTFUL ..." (AXIS in edge coordinates: N the
# boundary, N.5 the centre of line N) or "refused: why". The default is
# axis_finder from BUILD_DIR (default build-bench), which the script builds.
# -k keeps the images and the per-case table in BUILD_DIR/axis-accuracy. The
# same seed gives the same images everywhere.
#
# The score is how many images get exactly the true axis, by the kind of
# centre and the noise level; misses and refusals are listed on standard
# error.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
cases=400
seed=1
finder=
keep=0
type=int
poisson=0
rows_mode=0
photo=0
while getopts "b:n:s:f:t:perk" opt; do
  case $opt in
    b) build=$OPTARG ;;
    n) cases=$OPTARG ;;
    s) seed=$OPTARG ;;
    f) finder=$OPTARG ;;
    t) type=$OPTARG ;;
    p) poisson=1 ;;
    e) photo=1 ;;
    r) rows_mode=1; photo=1 ;;
    k) keep=1 ;;
    *) echo "usage: bench/axis_accuracy.sh [-b BUILD_DIR] [-n CASES] [-s SEED] [-f FINDER]" \
            "[-t int|float] [-p] [-e] [-r] [-k]" >&2
       exit 1 ;;
  esac
done
case $type in int | float) ;; *) echo "axis_accuracy.sh: -t takes int or float" >&2; exit 1 ;; esac

cmake -S . -B "$build" -DKORVIND_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target project_rings axis_finder >/dev/null
project_rings=$build/examples/project_rings
if [ -z "$finder" ]; then
  finder=$build/bench/axis_finder
  [ "$rows_mode" = 1 ] && finder="$finder -rows"
fi

work=$build/axis-accuracy
rm -rf "$work"
mkdir -p "$work"
[ "$keep" = 1 ] || trap 'rm -rf "$work"' EXIT

# One case a line: id, kind, true centre, noise level, then project_rings'
# options. The numbers come from a Lehmer generator (48271, mod 2^31 - 1)
# whose products are exact in awk's doubles, not from awk's rand(), which
# differs between awks, so a seed gives the same cases with any awk.
awk -v n="$cases" -v seed="$seed" -v poisson="$poisson" -v rows_mode="$rows_mode" -v photo="$photo" \
    -v float="$([ "$type" = float ] && echo 1 || echo 0)" '
function uniform() { state = (state * 48271) % 2147483647; return state / 2147483647 }
function pick(lo, hi) { return lo + (hi - lo) * uniform() }
function ipick(lo, hi) { return int(lo + (hi - lo + 1) * uniform()) }
# A position on a boundary or a line centre with at least a tenth of the
# extent (4 lines at least) on either side, half the time within 20 % of the
# middle; a boundary where no line centre has that much room (8 lines).
function place(extent, centred,   margin, lo, hi, a) {
  margin = int(0.1 * extent + 0.999); if (margin < 4) margin = 4
  if (uniform() < 0.5) { lo = int(0.3 * extent); hi = int(0.7 * extent) } else { lo = margin; hi = extent - margin }
  if (lo < margin) lo = margin
  if (hi > extent - margin) hi = extent - margin
  if (centred && hi == lo) centred = 0
  if (centred) hi = hi - 1
  a = ipick(lo, hi)
  return centred ? a + 0.5 : a
}
BEGIN {
  state = seed % 2147483646 + 1
  for (i = 0; i < 8; ++i) uniform()
  for (i = 1; i <= n; ++i) {
    # Widths from 8 to 2048, small ones common (a third below 64); heights
    # from an eighth of the width to one and a half times it, small ones
    # common (at least 8 rows, at most 1024).
    u = uniform()
    cols = 8 + int(2041 * u * u * u)
    u = uniform()
    rows = int(cols * (0.125 + 1.375 * u * u) + 0.5)
    if (rows < 8) rows = 8
    if (rows > 1024) rows = 1024
    depth = uniform() < 0.5 ? 8 : 16
    maxval = depth == 8 ? 255 : 65535
    kind = uniform() < 0.5 ? "boundary" : "centre"
    if (rows_mode) {
      centre = place(rows, kind == "centre")
      opts = sprintf("-cols %d -rows %d -depth %d -row-centre %s -centre %s -seed %d", cols, rows,
                     depth, centre, place(cols, uniform() < 0.5), i)
    } else {
      centre = place(cols, kind == "centre")
      opts = sprintf("-cols %d -rows %d -depth %d -centre %s -seed %d", cols, rows, depth, centre, i)
      if (photo) opts = opts sprintf(" -row-centre %s", place(rows, uniform() < 0.5))
    }
    if (photo) opts = opts " -photo-electrons"
    # The object: the default size (cut off unless centred) or smaller.
    side = photo && rows < cols ? rows : cols
    if (uniform() < 0.4) opts = opts sprintf(" -radius %.2f", pick(0.15, 0.5) * side)
    if (poisson) {
      # Counts at the peak from 5 to 200 (8 bits) or 20000 (16 bits),
      # evenly on a log scale.
      top = depth == 8 ? 200 : 20000
      noise = int(exp(log(5) + (log(top) - log(5)) * uniform()))
      opts = opts sprintf(" -counts %d", noise)
    } else {
      noise = uniform() < 0.2 ? 0 : pick(0, 0.05)
      if (noise > 0) opts = opts sprintf(" -noise-peak %.4f", noise)
    }
    if (uniform() < 0.3) opts = opts sprintf(" -background %.0f", pick(0, 0.3) * maxval)
    if (uniform() < 0.3) opts = opts sprintf(" -gradient %.0f", pick(-0.3, 0.3) * maxval)
    if (uniform() < 0.25) {
      # A spot off the mirror, a few lines tall.
      if (rows_mode) {
        at_c = pick(0, cols)
        wide = rows - centre > centre ? 1 : -1
        reach = wide > 0 ? rows - centre : centre
        at_r = centre + wide * pick(0.3, 0.9) * reach
      } else {
        wide = cols - centre > centre ? 1 : -1
        reach = wide > 0 ? cols - centre : centre
        at_c = centre + wide * pick(0.3, 0.9) * reach
        at_r = pick(0, rows)
      }
      size = pick(0.01, 0.04) * (cols < rows ? cols : rows); if (size < 0.7) size = 0.7
      opts = opts sprintf(" -feature %.2f,%.2f,%.2f,%.2f", at_c, at_r, size, pick(0.3, 1.0))
    }
    if (float) opts = opts " -float"
    if (centre == int(centre)) kind = "boundary"
    printf "%d %s %s %s %s\n", i, kind, centre, noise, opts
  }
}' > "$work/cases.txt"

: > "$work/results.txt"
while read -r id kind centre noise opts; do
  image=$work/case$id.img
  # shellcheck disable=SC2086
  "$project_rings" $opts > "$image"
  # shellcheck disable=SC2086
  line=$($finder "$image" | head -n 1)
  printf '%s %s %s %s | %s | %s\n' "$id" "$kind" "$centre" "$noise" "$line" "$opts" >> "$work/results.txt"
  [ "$keep" = 1 ] || rm -f "$image"
done < "$work/cases.txt"

awk -F' [|] ' -v poisson="$poisson" -v rows_mode="$rows_mode" -v type="$type" '
function median(list, count,   i, j, t) {
  if (count == 0) return "-"
  for (i = 2; i <= count; ++i) for (j = i; j > 1 && list[j - 1] > list[j]; --j) {
    t = list[j]; list[j] = list[j - 1]; list[j - 1] = t
  }
  return sprintf("%.3f", list[int((count + 1) / 2)])
}
function level(noise) {
  if (poisson) return noise >= 1000 ? 1 : noise >= 100 ? 2 : noise >= 20 ? 3 : 4
  return noise == 0 ? 1 : noise <= 0.01 ? 2 : noise <= 0.03 ? 3 : 4
}
BEGIN {
  if (poisson) { name[1] = "peak >= 1000 counts"; name[2] = "peak 100 .. 999"; name[3] = "peak 20 .. 99"; name[4] = "peak 5 .. 19" }
  else { name[1] = "no noise"; name[2] = "noise <= 1 % of peak"; name[3] = "noise 1 .. 3 %"; name[4] = "noise 3 .. 5 %" }
  line = rows_mode ? "row" : "column"
}
{
  split($1, head, " "); kind = head[2]; centre = head[3]; l = level(head[4])
  ++total[kind, l]; ++all[kind]
  if ($2 ~ /^refused/) {
    ++refused[kind, l]
    printf "refused: case %s %s %s (%s)\n", head[1], kind, centre, $3 > "/dev/stderr"
    next
  }
  split($2, f, " "); axis = f[1]; conf = f[3]; doubt = f[4]
  if (axis + 0 == centre + 0) {
    ++right[kind, l]; ++all_right[kind]; hit_conf[++hits] = conf; hit_doubt += doubt
  } else {
    off = axis - centre
    ++wrong[kind, l]; miss_conf[++misses] = conf; miss_doubt += doubt
    printf "miss by %s: case %s %s %s conf %s doubtful %s (%s)\n", off, head[1], kind, centre, conf, doubt, $3 > "/dev/stderr"
  }
}
END {
  printf "%s finder, %s images, %s noise: the true axis taken, of all images\n", line, type, poisson ? "Poisson" : "Gaussian"
  for (k = 1; k <= 2; ++k) {
    kind = k == 1 ? "boundary" : "centre"
    printf "  centres on %s %ss: %d of %d (%.1f %%)\n", kind == "boundary" ? "boundaries between" : "the centres of", line, all_right[kind], all[kind], all[kind] ? 100 * all_right[kind] / all[kind] : 0
    for (l = 1; l <= 4; ++l)
      printf "    %-22s %4d of %4d (%5.1f %%), %d refused\n", name[l], right[kind, l], total[kind, l], total[kind, l] ? 100 * right[kind, l] / total[kind, l] : 0, refused[kind, l]
  }
  printf "  confidence of hits:   median %s; doubtful %d of %d\n", median(hit_conf, hits), hit_doubt, hits
  printf "  confidence of misses: median %s; doubtful %d of %d\n", median(miss_conf, misses), miss_doubt, misses
}' "$work/results.txt"
