#!/usr/bin/env bash
# A stream of 16-bit frames of 2048 x 512 (the worked example's rings, with
# seeded noise) through korvind in one run with -all, against the same frames
# as one process each and against the kernel alone, all in this session:
#
#   bench/stream_run.sh [BUILD_DIR] [--quick | FRAMES...]
#
# For each count of FRAMES (default 100 and 1000) it prints the stream's
# rate in terms per second and its peak memory; for the first count also the
# rate of one process per frame; the kernel's rate on every core
# (invert_bench, n = 1024, the median of five) and the ceiling's, the loop
# of independent multiplies and adds on every core (bench/ceiling.h, the
# median of five), both measured before and after the streams, the mean
# taken; then each stream's share of the kernel and of the ceiling, and the
# kernel's share of the ceiling. The timed runs write to /dev/null,
# so that the file system's page allocation does not time itself; the runs
# that measure the peak memory write to a file, which is checked byte for
# byte against the one-process-per-frame outputs.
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
[ $quick = 1 ] && { cols=257; rows=64; counts=5; distinct=3; }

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
  "$korvind" -quiet "$work/frame$i.pgm" > "$work/alone$i.pgm"
done
make_stream() {  # make_stream COUNT FILE: the frames, and the outputs one run per frame gives
  local n=$1 i
  : > "$2"; : > "$2.expected"
  for i in $(seq 0 $((n - 1))); do
    cat "$work/frame$((i % distinct)).pgm" >> "$2"
    cat "$work/alone$((i % distinct)).pgm" >> "$2.expected"
  done
}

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

printf '%-28s %7s %9s %12s %9s\n' run frames seconds "terms/s" peak-MiB
first=1
rates=()
for n in $counts; do
  make_stream "$n" "$work/stream.pgm"
  start=$EPOCHREALTIME
  "$korvind" -quiet -all "$work/stream.pgm" > /dev/null
  end=$EPOCHREALTIME
  /usr/bin/time -f '%M' -o "$work/peak" "$korvind" -quiet -all "$work/stream.pgm" > "$work/out.pgm"
  cmp -s "$work/out.pgm" "$work/stream.pgm.expected" || { echo "stream output differs from single runs" >&2; exit 1; }
  rm -f "$work/out.pgm"
  s=$(seconds "$start" "$end")
  stream_rate=$(awk -v n="$n" -v t="$frame_terms" -v s="$s" 'BEGIN { printf "%.3g", n * t / s }')
  printf '%-28s %7d %9s %12s %9.1f\n' "one run, -all" "$n" "$s" "$stream_rate" "$(awk -v k="$(cat "$work/peak")" 'BEGIN { print k / 1024 }')"
  rates+=("$n $stream_rate")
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
    printf "stream of %d / kernel: %.1f %%, / ceiling: %.1f %%\n", n, 100 * a / k, 100 * a / c }'
done
awk -v k="$kernel" -v c="$ceiling" 'BEGIN { printf "kernel / ceiling: %.1f %%\n", 100 * k / c }'
