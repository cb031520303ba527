#!/bin/sh
# Runs the unit tests and a few korvind runs (a complete one and each way a
# run can end early) under valgrind memcheck: any invalid access, use of
# uninitialised memory or definite leak fails the script.
# Usage: tests/valgrind_check.sh <build-dir>   (a build without sanitizers)
set -eu
if [ $# -ne 1 ]; then
  echo "usage: $0 <build-dir>" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
korvind="$build/app/korvind"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

memcheck() {
  valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
    --show-leak-kinds=definite "$@"
}

status=0
# The Monte Carlo and accuracy tests run the code the others run, on many
# more rows: at valgrind's pace they would cost minutes and reach nothing new.
skip='-table/noise_monte_carlo.*:Errors/CoverageTest.*:analytic_peel.*:analytic_projection.*:abel_quadrature.*'
# The end-to-end tests only start korvind; the units are what runs in process.
for unit in "$build"/tests/*_test; do
  case "$(basename "$unit")" in
    *e2e*|example_*|image_stream_test|axis_auto_test|float_output_test) continue ;;
  esac
  [ -x "$unit" ] || continue
  echo "==== $(basename "$unit")"
  # Threadsafe death tests re-execute the test binary, outside valgrind: the
  # child ends through exit() by design, leaving blocks that only look lost.
  if ! memcheck "$unit" --gtest_brief=1 --gtest_death_test_style=threadsafe \
      --gtest_filter="$skip" >"$scratch/out" 2>&1; then
    cat "$scratch/out"
    status=1
  fi
done

# One korvind run under memcheck: run <expected status> <input file> <args...>
run() {
  expected=$1
  input=$2
  shift 2
  echo "==== korvind $* < $(basename "$input")"
  set +e
  memcheck "$korvind" "$@" <"$input" >"$scratch/image" 2>"$scratch/err"
  got=$?
  set -e
  if [ "$got" -ne "$expected" ]; then
    echo "status $got, expected $expected" >&2
    cat "$scratch/err" >&2
    status=1
  fi
}

printf 'P2\n9 3\n65535\n1 2 3 4 5 6 7 8 9\n9 8 7 6 5 4 3 2 1\n0 0 0 0 65535 0 0 0 0\n' \
  >"$scratch/plain.pgm"
printf 'P5\n70 70\n255\n' >"$scratch/raw.pgm"
yes "korvind 0123456789 ~!" | head -c 4900 >>"$scratch/raw.pgm"
head -c 2000 "$scratch/raw.pgm" >"$scratch/short.pgm"
printf 'P6\n1 1\n255\n...' >"$scratch/colour.pgm"
cat "$scratch/plain.pgm" "$scratch/raw.pgm" "$scratch/plain.pgm" >"$scratch/stream.pgm"
cat "$scratch/plain.pgm" "$scratch/short.pgm" >"$scratch/short_stream.pgm"
printf 'P5\n8 2\n255\n\001\002\003\004\004\003\002\001\002\004\006\010\010\006\004\002' \
  >"$scratch/mirror.pgm"

run 0 "$scratch/plain.pgm"
run 0 "$scratch/plain.pgm" -axis 4 -verbose -left
run 0 "$scratch/raw.pgm" -threads 2
run 1 "$scratch/short.pgm"
run 1 "$scratch/colour.pgm"
run 1 "$scratch/plain.pgm" -axis 10
run 1 "$scratch/plain.pgm" -bogus
run 255 "$scratch/plain.pgm" -help
run 0 "$scratch/stream.pgm" -all -threads 2 -verbose
run 1 "$scratch/short_stream.pgm" -all
run 0 "$scratch/mirror.pgm" -axis auto -verbose
run 1 "$scratch/colour.pgm" -axis auto
run 0 "$scratch/stream.pgm" -all -threads 2 -format tiff
run 1 "$scratch/short_stream.pgm" -all -format tiff
run 0 "$scratch/stream.pgm" -all -format npy -left
# valgrind's machine has no AVX-512, so the program takes its AVX2 copy of
# the row loops there and the widest one natively: the bytes must agree.
"$korvind" -factor 40 "$scratch/raw.pgm" >"$scratch/native" 2>/dev/null || true
memcheck "$korvind" -factor 40 "$scratch/raw.pgm" >"$scratch/emulated" 2>/dev/null || true
if ! cmp -s "$scratch/native" "$scratch/emulated"; then
  echo "the program's output under valgrind differs from its native output" >&2
  status=1
fi
exit $status
