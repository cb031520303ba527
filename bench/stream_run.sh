#!/usr/bin/env bash
# A stream of 16-bit frames of 2048 x 512 (the worked example's rings, with
# seeded noise) through korvind in one run with -all, in each output format
# (pgm, npy, tiff), against the same frames as one process each and against
# the kernel alone, all in this session:
#
#   bench/stream_run.sh [BUILD_DIR] [--quick | FRAMES...]
#
# For each count of FRAMES (default 100 and 1000) it times the stream in the
# three formats in alternation, ROUNDS (default 3) times, and prints each
# format's median rate in terms per second, its share of the PGM rate of the
# same rounds, the same share in processor time (user + system, which other
# programs on a shared machine disturb far less than the wall clock), and
# its peak memory; for the first count also the rate of one
# process per frame; the kernel's rate on every core (invert_bench,
# n = 1024, the median of five) and the ceiling's, the loop of independent
# multiplies and adds on every core (bench/ceiling.h, the median of five),
# both measured before and after the streams, the mean taken; then each PGM
# stream's share of the kernel and of the ceiling, and the kernel's share of
# the ceiling. The timed runs write to
# /dev/null, so that the file system's page allocation does not time itself;
# the runs that measure the peak memory send their output through md5sum,
# checked against the one-process-per-frame outputs (TIFF: by its size).
# --quick makes a few small frames and checks them (a smoke run for CI).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
shift || true
quick=0
[ "${1:-}" = "--quick" ] && { quick=1; shift; }
counts=${*:-100 1000}
cols=2048
rows=512
distinct=8
rounds=${ROUNDS:-3}
[ $quick = 1 ] && { cols=257; rows=64; counts=5; distinct=3; rounds=1; }
formats="pgm npy tiff"

cmake -S . -B "$build" -DKORVIND_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target korvind project_rings invert_bench >/dev/null
korvind=$build/app/korvind

work=$build/bench-stream
if [ -d /dev/shm ] && [ -w /dev/shm ]; then work=$(mktemp -d /dev/shm/korvind-stream.XXXXXX); fi
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"

# A few distinct frames, then streams that cycle through them.
for i in $(seq 0 $((distinct - 1))); do
  "$build/examples/project_rings" -cols $cols -rows $rows -depth 16 -noise 300 -seed $((i + 1)) \
    > "$work/frame$i.pgm"
  for f in $formats; do
    "$korvind" -quiet -format $f "$work/frame$i.pgm" > "$work/alone$i.$f"
  done
done
make_stream() {  # make_stream COUNT FILE: the frames
  local n=$1 i
  : > "$2"
  for i in $(seq 0 $((n - 1))); do cat "$work/frame$((i % distinct)).pgm" >> "$2"; done
}
expected_sum() {  # expected_sum COUNT FORMAT: md5 of the outputs one run per frame gives
  local i
  for i in $(seq 0 $(($1 - 1))); do cat "$work/alone$((i % distinct)).$2"; done | md5sum
}
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# terms of one frame: two halves of 1024 columns, n(n-1)/2 terms per half-row
half=$((cols / 2))
frame_terms=$(awk -v r=$rows -v a=$half -v b=$((cols - half)) 'BEGIN { printf "%.0f", r * (a * (a - 1) + b * (b - 1)) / 2 }')

seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

median_rate() {  # median_rate FILTER: invert_bench's median terms/s of five
  "$build/bench/invert_bench" --benchmark_filter="$1" --benchmark_min_time=0.5 \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
    sed -n 's/.*_median.*terms\/s=\([0-9.]*\)G\/s.*/\1e9/p' | tail -1
}
# The all-core kernel (the widest instruction set) and the all-core ceiling.
kernel_rate() { median_rate 'avx512_all/n:1024/'; }
ceiling_rate() { median_rate "bm_ceiling/threads:$(nproc)/"; }
if [ $quick = 0 ]; then
  kernel_before=$(kernel_rate)
  ceiling_before=$(ceiling_rate)
fi

printf '%-28s %7s %9s %12s %8s %9s %8s %9s\n' run frames seconds "terms/s" "of pgm" \
  cpu-s "of pgm" peak-MiB
first=1
rates=()
for n in $counts; do
  make_stream "$n" "$work/stream.pgm"
  # The formats in turn, round after round, so that a change in the
  # machine's speed falls on all of them alike.
  declare -A times=() cpu=()
  for r in $(seq 1 "$rounds"); do
    for f in $formats; do
      /usr/bin/time -f '%e %U %S' -o "$work/time" \
        "$korvind" -quiet -all -format $f "$work/stream.pgm" > /dev/null
      read -r wall user sys < "$work/time"
      times[$f]="${times[$f]:-} $wall"
      cpu[$f]="${cpu[$f]:-} $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')"
    done
  done
  pgm_s=$(echo "${times[pgm]}" | median)
  pgm_cpu=$(echo "${cpu[pgm]}" | median)
  for f in $formats; do
    /usr/bin/time -f '%M' -o "$work/peak" "$korvind" -quiet -all -format $f "$work/stream.pgm" |
      if [ $f = tiff ]; then wc -c; else md5sum; fi > "$work/got"
    if [ $f = tiff ]; then
      # 8 header bytes, then each frame's rows and directory.
      want=$(( 8 + n * ($(wc -c < "$work/alone0.tiff") - 8) ))
      [ "$(cat "$work/got")" = "$want" ] || { echo "tiff stream is $(cat "$work/got") bytes, not $want" >&2; exit 1; }
    else
      [ "$(cat "$work/got")" = "$(expected_sum "$n" $f)" ] || { echo "$f stream output differs from single runs" >&2; exit 1; }
    fi
    s=$(echo "${times[$f]}" | median)
    c=$(echo "${cpu[$f]}" | median)
    rate=$(awk -v n="$n" -v t="$frame_terms" -v s="$s" 'BEGIN { printf "%.3g", n * t / s }')
    printf '%-28s %7d %9s %12s %7.1f%% %9s %7.1f%% %9.1f\n' "one run, -all -format $f" "$n" \
      "$s" "$rate" "$(awk -v a="$pgm_s" -v b="$s" 'BEGIN { print (b > 0 ? 100 * a / b : 100) }')" "$c" \
      "$(awk -v a="$pgm_cpu" -v b="$c" 'BEGIN { print (b > 0 ? 100 * a / b : 100) }')" \
      "$(awk -v k="$(cat "$work/peak")" 'BEGIN { print k / 1024 }')"
    [ $f = pgm ] && rates+=("$n $rate")
  done
  unset times cpu
  if [ $first = 1 ]; then
    first=0
    start=$EPOCHREALTIME
    for i in $(seq 0 $((n - 1))); do
      "$korvind" -quiet "$work/frame$((i % distinct)).pgm"
    done > /dev/null
    end=$EPOCHREALTIME
    s=$(seconds "$start" "$end")
    printf '%-28s %7d %9s %12s\n' "one process per frame" "$n" "$s" \
      "$(awk -v n="$n" -v t="$frame_terms" -v s="$s" 'BEGIN { printf "%.3g", n * t / s }')"
  fi
done

[ $quick = 1 ] && exit 0
kernel=$(awk -v a="$kernel_before" -v b="$(kernel_rate)" 'BEGIN { printf "%.4g", (a + b) / 2 }')
ceiling=$(awk -v a="$ceiling_before" -v b="$(ceiling_rate)" 'BEGIN { printf "%.4g", (a + b) / 2 }')
printf '%-28s %7s %9s %12s\n' "kernel alone, every core" "-" "-" "$kernel"
printf '%-28s %7s %9s %12s\n' "ceiling, every core" "-" "-" "$ceiling"
for r in "${rates[@]}"; do
  set -- $r
  awk -v n="$1" -v a="$2" -v k="$kernel" -v c="$ceiling" 'BEGIN {
    printf "pgm stream of %d / kernel: %.1f %%, / ceiling: %.1f %%\n", n, 100 * a / k, 100 * a / c }'
done
awk -v k="$kernel" -v c="$ceiling" 'BEGIN { printf "kernel / ceiling: %.1f %%\n", 100 * k / c }'
