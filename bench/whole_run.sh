#!/usr/bin/env bash
# Whole runs of korvind on large 16-bit images made by examples/project_rings:
# the reference solve on one thread against the fast engine on one thread and
# on every core, and on every core with -axis auto beside the axis given, all
# in the same run, with the ratios of the median times and the peak memory,
# and each fast run's rate as a share of the ceiling on as many threads
# (bench/ceiling.h: independent multiplies and adds, the median of five,
# measured before and after the runs, the mean taken). The outputs must be
# identical, byte for byte.
#
#   bench/whole_run.sh [BUILD_DIR] [--quick | SIZE...]
#
# --quick uses small images and one repetition (a smoke run for CI); SIZEs
# such as 2048x2048 choose the images. Outputs go to a memory file system
# when there is one, so that the disk does not time itself.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
shift || true
quick=0
[ "${1:-}" = "--quick" ] && quick=1

cmake -S . -B "$build" -DKORVIND_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target korvind korvind_reference project_rings invert_bench \
  >/dev/null

korvind=$build/app/korvind
reference=$build/bench/korvind_reference
images=$build/bench-images
mkdir -p "$images"
outputs=$images
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  outputs=$(mktemp -d /dev/shm/korvind-bench.XXXXXX)
  trap 'rm -rf "$outputs"' EXIT
fi
if [ $quick = 1 ]; then
  sizes="256x128 1024x64"
  repeats=1
elif [ $# -gt 0 ]; then
  sizes="$*"
  repeats=11
else
  sizes="2048x2048 8192x1024"
  repeats=11
fi

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ceiling_rate() {  # ceiling_rate THREADS: the ceiling's median terms/s of five
  [ $quick = 1 ] && { echo 0; return; }
  "$build/bench/invert_bench" --benchmark_filter="bm_ceiling/threads:$1/" --benchmark_min_time=0.5 \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
    sed -n 's/.*_median.*terms\/s=\([0-9.]*\)G\/s.*/\1e9/p' | tail -1
}
ceiling_one=$(ceiling_rate 1)
ceiling_all=$(ceiling_rate "$(nproc)")

# Prints "seconds peak_kib" of one run whose output goes to $1: the time of
# the program alone, read from bash's own clock (no process of its own), and
# the peak memory from a second, identical run under time(1).
timed() {
  local out=$1; shift
  local start end
  start=$EPOCHREALTIME
  "$@" > "$out"
  end=$EPOCHREALTIME
  /usr/bin/time -f '%M' -o "$images/time" "$@" > /dev/null
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }') $(cat "$images/time")"
}

# The shares of the ceiling are printed at the end, once it is measured again.
shares=()
printf '%-10s %-23s %9s %9s %10s %s\n' image run seconds speed-up peak-MiB "peak vs 8(a^2+(c-a)^2)"
for size in $sizes; do
  cols=${size%x*}
  rows=${size#*x}
  img=$images/rings-$size.pgm
  [ -s "$img" ] || "$build/examples/project_rings" -cols "$cols" -rows "$rows" -depth 16 > "$img"
  axis=$((cols / 2))
  literal=$(awk -v a=$axis -v c=$cols 'BEGIN { print 8 * (a * a + (c - a) * (c - a)) }')
  terms=$(awk -v r=$rows -v a=$axis -v c=$cols \
            'BEGIN { printf "%.0f", r * (a * (a - 1) + (c - a) * (c - a - 1)) / 2 }')

  # The reference's median of three where it takes seconds, one where minutes.
  ref_times=()
  for _ in $(seq $([ $quick = 0 ] && [ "$cols" -le 4096 ] && echo 3 || echo 1)); do
    read -r s ref_kib < <(timed "$outputs/ref.pgm" "$reference" -quiet -threads 1 "$img")
    ref_times+=("$s")
  done
  ref_s=$(printf '%s\n' "${ref_times[@]}" | median)
  report() {  # name seconds kib [threads]: with threads, the run's share of the ceiling is kept
    awk -v n="$1" -v s="$2" -v k="$3" -v r="$ref_s" -v l="$literal" -v i="$size" 'BEGIN {
      printf "%-10s %-23s %9.3f %9.1f %10.1f %5.1f %%\n", i, n, s, (s > 0 ? r / s : 0), k / 1024,
             100 * k * 1024 / l }'
    [ -n "${4:-}" ] && shares+=("$size|$1|$(awk -v t="$terms" -v s="$2" 'BEGIN { print t / s }')|$4")
    return 0
  }
  report "reference, 1 thread" "$ref_s" "$ref_kib"

  for threads in 1 all; do
    args=()
    [ $threads = 1 ] && args=(-threads 1)
    times=()
    peak=0
    for _ in $(seq $repeats); do
      read -r s kib < <(timed "$outputs/fast.pgm" "$korvind" -quiet "${args[@]}" "$img")
      times+=("$s")
      [ "$kib" -gt "$peak" ] && peak=$kib
      cmp -s "$outputs/ref.pgm" "$outputs/fast.pgm" || { echo "output differs from the reference" >&2; exit 1; }
    done
    s=$(printf '%s\n' "${times[@]}" | median)
    report "fast, $threads thread$([ $threads = 1 ] || echo s)" "$s" "$peak" "$threads"
  done
  # -axis auto against the axis given, on every core, the runs alternating so
  # that both meet the same load: finding the axis reads the leading rows
  # before any is inverted, which should cost little beside the inversion.
  given=()
  found=()
  given_peak=0
  found_peak=0
  for _ in $(seq $repeats); do
    read -r s kib < <(timed "$outputs/fast.pgm" "$korvind" -quiet -axis "$axis" "$img")
    given+=("$s")
    [ "$kib" -gt "$given_peak" ] && given_peak=$kib
    read -r s kib < <(timed "$outputs/fast.pgm" "$korvind" -quiet -axis auto "$img")
    found+=("$s")
    [ "$kib" -gt "$found_peak" ] && found_peak=$kib
    cmp -s "$outputs/ref.pgm" "$outputs/fast.pgm" ||
      { echo "-axis auto differs from the reference" >&2; exit 1; }
  done
  given_s=$(printf '%s\n' "${given[@]}" | median)
  found_s=$(printf '%s\n' "${found[@]}" | median)
  report "fast, -axis $axis" "$given_s" "$given_peak" all
  report "fast, -axis auto" "$found_s" "$found_peak" all
  awk -v f="$found_s" -v g="$given_s" -v i="$size" \
    'BEGIN { printf "%-10s %-20s %9.2f\n", i, "auto / given", (g > 0 ? f / g : 0) }'
  # The kernel alone on the same rows, in this session: what a run could
  # reach without reading, writing, tables or start-up. Only for widths that
  # invert_bench times and halves of equal width.
  case $axis in 256|1024|2048|4096)
    [ $quick = 1 ] && continue
    [ $((cols - axis)) = "$axis" ] || continue
    rate=$("$build/bench/invert_bench" --benchmark_filter="avx512_all/n:$axis/" --benchmark_min_time=1 \
             2>/dev/null | sed -n 's/.*terms\/s=\([0-9.]*\)G\/s.*/\1e9/p' | tail -1)
    s=$(awk -v r="$rows" -v a="$axis" -v k="$rate" 'BEGIN { printf "%.4f", r * a * (a - 1) / k }')
    report "kernel alone, all cores" "$s" 0 all
    ;;
  esac
done

[ $quick = 1 ] && exit 0
ceiling_one=$(awk -v a="$ceiling_one" -v b="$(ceiling_rate 1)" 'BEGIN { printf "%.4g", (a + b) / 2 }')
ceiling_all=$(awk -v a="$ceiling_all" -v b="$(ceiling_rate "$(nproc)")" \
                'BEGIN { printf "%.4g", (a + b) / 2 }')
printf 'ceiling: %s terms/s on one core, %s on %d\n' "$ceiling_one" "$ceiling_all" "$(nproc)"
for entry in "${shares[@]}"; do
  IFS='|' read -r image name rate threads <<< "$entry"
  awk -v i="$image" -v n="$name" -v r="$rate" \
      -v c="$([ "$threads" = 1 ] && echo "$ceiling_one" || echo "$ceiling_all")" \
      'BEGIN { printf "%-10s %-23s %.3g terms/s, %.1f %% of the ceiling\n", i, n, r, 100 * r / c }'
done
