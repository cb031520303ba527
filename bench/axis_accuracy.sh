#!/usr/bin/env bash
# How often the axis finder names the true axis, on seeded synthetic images
# made by examples/project_rings: centres on column boundaries anywhere from
# the middle to a tenth of the width from an edge (the object then cut off by
# the nearer edge), widths from 8 to 2048 columns, odd and even, heights from
# an eighth of the width to 1.5 times it, 8 and 16 bits, noise up to 5 % of
# the peak, constant backgrounds, gradients, small one-sided spots, small and
# large objects; and a share of centres on column centres, where either
# neighbouring boundary is right and the finder should say the centre lies on
# a column centre.
#
#   bench/axis_accuracy.sh [-b BUILD_DIR] [-n CASES] [-s SEED] [-f FINDER] [-k]
#
# FINDER is a command run as `FINDER image.pgm` that prints one line:
# "AXIS CENTRE CONFIDENCE ON_COLUMN_CENTRE DOUBTFUL ..." or "refused: why".
# The default is korvind itself from BUILD_DIR (default build-bench), which
# the script builds: `korvind -axis auto -verbose`, its report and notes read
# into that line. -k keeps the images and the per-case table in
# BUILD_DIR/axis-accuracy. The same seed gives the same images everywhere.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
cases=400
seed=1
finder=
keep=0
while getopts "b:n:s:f:k" opt; do
  case $opt in
    b) build=$OPTARG ;;
    n) cases=$OPTARG ;;
    s) seed=$OPTARG ;;
    f) finder=$OPTARG ;;
    k) keep=1 ;;
    *) echo "usage: bench/axis_accuracy.sh [-b BUILD_DIR] [-n CASES] [-s SEED] [-f FINDER] [-k]" >&2
       exit 1 ;;
  esac
done

cmake -S . -B "$build" -DKORVIND_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target project_rings korvind >/dev/null
project_rings=$build/examples/project_rings
korvind=$build/app/korvind

# The program's own finding, from what -axis auto -verbose tells.
korvind_finder() {
  local told
  if ! told=$("$korvind" -axis auto -verbose -factor 0.001 "$1" 2>&1 >/dev/null); then
    echo "refused: ${told#korvind: }"
    return
  fi
  awk '
    /^korvind:   axis = / { sub(/,.*/, "", $4); axis = $4 }
    /axis found from/ { for (i = 1; i <= NF; ++i) {
        if ($i == "column") centre = $(i + 1)
        if ($i == "confidence") confidence = $(i + 1) }
      sub(/,$/, "", centre); sub(/;$/, "", confidence) }
    /lies on a column centre/ { column = 1 }
    /is doubtful/ { doubtful = 1 }
    END { printf "%s %s %s %d %d\n", axis, centre, confidence, column, doubtful }' <<< "$told"
}
[ -z "$finder" ] && finder=korvind_finder

work=$build/axis-accuracy
rm -rf "$work"
mkdir -p "$work"
[ "$keep" = 1 ] || trap 'rm -rf "$work"' EXIT

# One case a line: id, kind, true centre, then project_rings' options. The
# numbers come from a Lehmer generator (48271, mod 2^31 - 1) whose products
# are exact in awk's doubles, not from awk's rand(), which differs between
# awks, so a seed gives the same cases with any awk.
awk -v n="$cases" -v seed="$seed" '
function uniform() { state = (state * 48271) % 2147483647; return state / 2147483647 }
function pick(lo, hi) { return lo + (hi - lo) * uniform() }
function ipick(lo, hi) { return int(lo + (hi - lo + 1) * uniform()) }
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
    # Where the centre lies: half the cases within 20 % of the middle, the
    # rest out to a tenth of the width from an edge (at least 4 columns).
    margin = int(0.1 * cols + 0.999); if (margin < 4) margin = 4
    if (uniform() < 0.5) { lo = int(0.3 * cols); hi = int(0.7 * cols) } else { lo = margin; hi = cols - margin }
    if (lo < margin) lo = margin
    if (hi > cols - margin) hi = cols - margin
    a = ipick(lo, hi)
    kind = "boundary"
    centre = a
    if (uniform() < 0.1 && a + 1 <= cols - margin) { kind = "column"; centre = a + 0.5 }
    opts = sprintf("-cols %d -rows %d -depth %d -centre %s -seed %d", cols, rows, depth, centre, i)
    # The object: the default size (cut off unless centred) or smaller.
    if (uniform() < 0.4) opts = opts sprintf(" -radius %.2f", pick(0.15, 0.5) * cols)
    noise = uniform() < 0.2 ? 0 : pick(0, 0.05)
    if (noise > 0) opts = opts sprintf(" -noise-peak %.4f", noise)
    if (uniform() < 0.3) opts = opts sprintf(" -background %.0f", pick(0, 0.3) * maxval)
    if (uniform() < 0.3) opts = opts sprintf(" -gradient %.0f", pick(-0.3, 0.3) * maxval)
    if (uniform() < 0.25) {
      # A spot on the wider side, off the axis, a few rows tall.
      wide = cols - a > a ? 1 : -1
      reach = wide > 0 ? cols - a : a
      at = a + wide * pick(0.3, 0.9) * reach
      size = pick(0.01, 0.04) * (cols < rows ? cols : rows); if (size < 0.7) size = 0.7
      opts = opts sprintf(" -feature %.2f,%.2f,%.2f,%.2f", at, pick(0, rows), size, pick(0.3, 1.0))
    }
    printf "%d %s %s %s\n", i, kind, centre, opts
  }
}' > "$work/cases.txt"

: > "$work/results.txt"
while read -r id kind centre opts; do
  image=$work/case$id.pgm
  # shellcheck disable=SC2086
  "$project_rings" $opts > "$image"
  line=$($finder "$image" | head -n 1)
  printf '%s %s %s | %s | %s\n' "$id" "$kind" "$centre" "$line" "$opts" >> "$work/results.txt"
  [ "$keep" = 1 ] || rm -f "$image"
done < "$work/cases.txt"

awk -F' [|] ' '
function median(list, count,   i, j, t) {
  if (count == 0) return "-"
  for (i = 2; i <= count; ++i) for (j = i; j > 1 && list[j - 1] > list[j]; --j) {
    t = list[j]; list[j] = list[j - 1]; list[j - 1] = t
  }
  return sprintf("%.3f", list[int((count + 1) / 2)])
}
function low(list, count,   i, m) {
  if (count == 0) return "-"
  m = list[1]; for (i = 2; i <= count; ++i) if (list[i] < m) m = list[i]
  return sprintf("%.3f", m)
}
function high(list, count,   i, m) {
  if (count == 0) return "-"
  m = list[1]; for (i = 2; i <= count; ++i) if (list[i] > m) m = list[i]
  return sprintf("%.3f", m)
}
{
  split($1, head, " "); kind = head[2]; centre = head[3]
  if ($2 ~ /^refused/) {
    if (kind == "boundary") ++refused; else ++col_refused
    printf "refused: case %s (%s)\n", head[1], $3 > "/dev/stderr"
    next
  }
  split($2, f, " "); axis = f[1]; conf = f[3]; occ = f[4]; doubt = f[5]
  if (kind == "boundary") {
    ++total
    off = axis - centre; if (off < 0) off = -off
    if (off == 0) { ++exact; hit_conf[++hits] = conf; hit_doubt += doubt }
    else {
      miss_conf[++misses] = conf; miss_doubt += doubt
      if (off <= 1) ++within; else ++far
      printf "miss by %d: case %s conf %s doubtful %s (%s)\n", axis - centre, head[1], conf, doubt, $3 > "/dev/stderr"
    }
    false_occ += occ
    if (occ) printf "flagged on a column centre: case %s axis %s conf %s (%s)\n", head[1], axis, conf, $3 > "/dev/stderr"
  } else {
    ++col_total
    if (axis == centre - 0.5 || axis == centre + 0.5) ++col_near
    else printf "column-centre miss: case %s axis %s (%s)\n", head[1], axis, $3 > "/dev/stderr"
    col_flag += occ
    if (!occ) printf "column centre not flagged: case %s axis %s centre %s conf %s (%s)\n", head[1], axis, f[2], conf, $3 > "/dev/stderr"
  }
}
END {
  all = total + refused
  printf "centres on boundaries: %d images\n", all
  printf "  exact              %d (%.1f %%)\n", exact, all ? 100 * exact / all : 0
  printf "  within one column  %d (%.1f %%)\n", exact + within, all ? 100 * (exact + within) / all : 0
  printf "  more than one off  %d\n", far
  printf "  refused            %d\n", refused
  printf "  flagged on a column centre (wrongly) %d\n", false_occ
  printf "  confidence of hits:   min %s median %s max %s; doubtful %d of %d\n", low(hit_conf, hits), median(hit_conf, hits), high(hit_conf, hits), hit_doubt, hits
  printf "  confidence of misses: min %s median %s max %s; doubtful %d of %d\n", low(miss_conf, misses), median(miss_conf, misses), high(miss_conf, misses), miss_doubt, misses
  printf "centres on column centres: %d images\n", col_total + col_refused
  printf "  a neighbouring boundary  %d\n", col_near
  printf "  flagged on a column centre %d\n", col_flag
  printf "  refused                  %d\n", col_refused
}' "$work/results.txt"
