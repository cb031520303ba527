#!/bin/sh
# Builds the libFuzzer targets with clang in the given build directory and
# runs each for a bounded time from its seed corpus. Any finding (crash,
# sanitizer report, leak, timeout, out-of-memory) fails the script; the
# input that caused it is left in <build>/fuzz-findings/.
# Usage: tests/fuzz/run_fuzzers.sh <build-dir> [seconds per target, default 35]
set -eu
if [ $# -lt 1 ]; then
  echo "usage: $0 <build-dir> [seconds-per-target]" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(mkdir -p "$1" && cd "$1" && pwd)
seconds=${2:-35}
cxx=${KORVIND_FUZZ_CXX:-clang++-14}

cmake -S "$source_dir" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DKORVIND_FUZZ=ON \
  -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The TIFF target exists where libtiff was found (tests/install_tools.sh
# installs it). KORVIND_FUZZ_TARGETS picks some of them.
targets="pgm_read_fuzzer run_fuzzer engine_fuzzer npy_read_fuzzer distributions_fuzzer"
if cmake --build "$build" --target help | grep -q 'tiff_read_fuzzer'; then
  targets="$targets tiff_read_fuzzer"
else
  echo "==== tiff_read_fuzzer: not built, libtiff was not found (Debian: libtiff-dev)"
fi
targets=${KORVIND_FUZZ_TARGETS:-$targets}
# shellcheck disable=SC2086
cmake --build "$build" -j2 --target $targets

findings="$build/fuzz-findings"
mkdir -p "$findings"
status=0
for target in $targets; do
  # New inputs go to a scratch corpus; the committed seeds are only read.
  work="$build/fuzz-corpus/$target"
  mkdir -p "$work"
  # The run target runs the program in a scratch directory of its own; the
  # fuzzer itself runs in an empty one all the same.
  scratch="$build/fuzz-cwd"
  mkdir -p "$scratch"
  # The run's inputs must hold images large enough for several workers.
  max_len=4096
  [ "$target" = run_fuzzer ] && max_len=32768
  echo "==== $target: ${seconds}s"
  # close_fd_mask=2: the program's own messages on stderr would drown the
  # fuzzer's report, which libFuzzer still prints.
  if ! (cd "$scratch" && "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -max_len="$max_len" -close_fd_mask=2 -print_final_stats=1 \
        -artifact_prefix="$findings/$target-" "$work" "$source_dir/tests/fuzz/corpus/$target"); then
    echo "==== $target: FINDING, see $findings" >&2
    status=1
  fi
done
exit $status
