#!/bin/sh
# Writes the seed corpus of each fuzz target into corpus/<target>/: a few
# small images of every accepted kind and a few refusals, so the fuzzers
# start from the shapes the reader and the run know.
# Usage: tests/fuzz/make_seeds.sh   (rewrites the seeds in place)
set -eu
cd "$(dirname "$0")/corpus"
mkdir -p pgm_read_fuzzer run_fuzzer engine_fuzzer

seed() {  # seed <dir> <name> <printf format>
  printf "$3" > "$1/$2"
}

# Images shared by the reader and the run (the run's seeds add a word block).
image_plain='P2\n3 2\n9\n1 2 3\n4 5 9\n'
image_raw8='P5\n4 1\n255\n\144\144\144\144'
image_raw16='P5\n2 2\n65535\n\377\377\000\001\001\000\000\144'
image_comments='P5 # c\n#\n3\t1 #w\n255#x\n\001\002\003'
image_short='P5\n3 3\n255\n\001\002\003\004'
image_above='P2 2 1 5\n1 6\n'
image_zero='P5\n0 4\n1\n'
image_mirror='P5\n10 2\n255\n\001\002\004\010\020\020\010\004\002\001\002\004\010\020\040\040\020\010\004\002'

seed pgm_read_fuzzer plain "$image_plain"
seed pgm_read_fuzzer raw8 "$image_raw8"
seed pgm_read_fuzzer raw16 "$image_raw16"
seed pgm_read_fuzzer comments "$image_comments"
seed pgm_read_fuzzer short "$image_short"
seed pgm_read_fuzzer above "$image_above"
seed pgm_read_fuzzer zero_width "$image_zero"
seed pgm_read_fuzzer colour 'P6\n1 1\n255\n\001\002\003'
seed pgm_read_fuzzer huge_width 'P5\n2147483647 1\n255\n\001'

# Run: byte 0 is the length (octal escape) of the '\n'-separated word block.
seed run_fuzzer no_words "\000$image_raw8"
seed run_fuzzer plain_left "\005-left$image_plain"
seed run_fuzzer axis_verbose "\020-axis\n1\n-verbose$image_raw16"
seed run_fuzzer factor_pixsize "\033-factor\n0.5\n-pixsize\n1e-3\n-$image_comments"
seed run_fuzzer threads "\014-threads\n2\n-$image_raw8"
seed run_fuzzer short "\000$image_short"
seed run_fuzzer above "\000$image_above"
seed run_fuzzer zero_width "\000$image_zero"
seed run_fuzzer help "\002-h"
seed run_fuzzer bad_axis "\010-axis\n-1$image_raw8"
seed run_fuzzer both_sides "\014-left\n-right$image_raw8"
seed run_fuzzer all_stream "\004-all$image_raw8$image_plain\n$image_raw16"
seed run_fuzzer all_cut_short "\015-all\n-verbose$image_raw16$image_short"
seed run_fuzzer all_trailing "\004-all$image_plain\032"
seed run_fuzzer axis_auto "\020-axis\nauto\n-verbose$image_mirror"
seed run_fuzzer axis_auto_all "\015-all\n-axis\nAUTO$image_mirror$image_raw8$image_mirror"

# Engine: width, rows, mode (bit 0: raw float bits, bit 1: linear peel), then
# values.
seed engine_fuzzer width4 '\004\001\000\000\144\000\144\000\144\000\144'
seed engine_fuzzer width65_rows9 '\101\010\000\377\377\000\001\200\000\000\000\012\012'
seed engine_fuzzer raw_floats '\007\003\001\300\000\000\000\177\300\000\000\177\200\000\000\000\000\000\001'
seed engine_fuzzer linear_spike '\006\002\002\377\377\000\000\000\000\000\000\000\000\000\000\000\000\000\001'
seed engine_fuzzer linear_raw_floats '\007\003\003\300\000\000\000\177\300\000\000\177\200\000\000\000\000\000\001'
