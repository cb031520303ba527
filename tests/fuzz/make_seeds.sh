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
seed run_fuzzer all_tiff "\021-all\n-format\ntiff$image_raw16$image_plain\n$image_short"
seed run_fuzzer npy_left "\021-format\nnpy\n-left$image_raw8"
# Sixteen threads: ten workers for 100 x 260, then two for 150 x 40.
samples_of() {  # samples_of <count>: that many 8-bit samples of a ramp
  awk -v n="$1" 'BEGIN { for (i = 0; i < n; ++i) printf "%c", 32 + i % 90 }'
}
{
  printf '\020-all\n-threads\n16'
  printf 'P5\n100 260\n255\n'; samples_of 26000
  printf 'P5\n150 40\n255\n'; samples_of 6000
} > run_fuzzer/all_fewer_workers_after_more

# Engine: 13 bytes of settings (see engine_fuzzer.cc), then the pixel bytes.
# Columns (low byte), rows * 2 + the columns' ninth bit, types (input + 5 *
# output, output 0 f64, 1 f32, 2 u32, 3 u16, 4 u8), axis mode and column,
# peel | smoothing off 4 | background * 8 | side * 32, noise | sigma 4 |
# residual 8 | call * 16 | padded 64, threads, pixsize | factor * 8, the
# background value, gain | noise sigma * 8 | maxval * 64, stream chunks and
# failures, the failing row.
rm -f engine_fuzzer/*
ramp='\001\003\007\017\037\077\177\377\177\077\037\017\007\003\001\000\144\310'
seed engine_fuzzer values_centre_sigma_residual "\045\050\006\002\022\001\015\003\000\000\001\000\000$ramp"
seed engine_fuzzer samples_zero_peel_streamed_left "\100\102\017\001\036\056\120\007\000\012\200\053\000$ramp"
seed engine_fuzzer first_column_centre_f64 "\011\010\004\004\000\000\010\020\000\000\000\000\000$ramp"
seed engine_fuzzer last_column_centre_edge_right "\050\024\007\005\000\121\006\002\000\000\020\000\000$ramp"
seed engine_fuzzer axis_auto_project "\014\006\010\010\000\001\040\001\000\000\000\000\000\000\000\200\077\000\000\000\100$ramp"
seed engine_fuzzer source_fails "\024\030\001\002\011\001\036\004\000\000\001\101\005$ramp"
seed engine_fuzzer sink_fails "\024\030\001\001\012\002\020\002\000\000\000\202\034$ramp"
seed engine_fuzzer wide_sixteen_threads "\054\021\006\003\226\001\015\020\000\000\001\000\000$ramp"
seed engine_fuzzer refused_scaling "\010\004\003\000\000\000\000\001\056\000\000\000\000$ramp"
seed engine_fuzzer raw_floats "\007\006\003\003\003\001\005\002\000\000\002\000\000\177\300\000\000\177\200\000\000\377\200\000\000\000\000\000\001"

# Distributions: 8 bytes of settings (see distributions_fuzzer.cc), a byte
# pair per range, then the bytes of the values and sigmas. Rows, columns,
# axis mode | row mode * 16, axis and row positions, row found 1 | raw
# values 2 | raw sigma 4 | padding * 8 | ranges * 32, bin width, largest
# radius.
mkdir -p distributions_fuzzer
rm -f distributions_fuzzer/*
seed distributions_fuzzer centre_pixel_range "\013\013\042\005\005\050\000\000\004\010$ramp"
seed distributions_fuzzer boundary_row_found "\020\024\000\012\000\101\001\000\002\006\004\004$ramp"
seed distributions_fuzzer raw_values_fine_bins "\014\011\043\004\005\002\020\000\177\300\000\000\077\200\000\000\000\000\000\000\101\040\000\000"
seed distributions_fuzzer refused_off_grid "\010\010\006\003\003\000\010\003$ramp"
seed distributions_fuzzer edges_given_radius "\007\016\124\000\000\030\002\030$ramp"

# NPY: small arrays of each kind, a stack, Fortran order, arrays one after
# another, a refusal and a cut stack; '#' seeds are round-trip recipes (see
# npy_read_fuzzer.cc).
mkdir -p npy_read_fuzzer tiff_read_fuzzer
npy() {  # npy <descr> <shape> <True|False> <data, a printf format> [version]
  text="{'descr': '$1', 'fortran_order': $3, 'shape': $2, }"
  major=${5:-1}
  prelude=$((major == 1 ? 10 : 12))
  pad=$(( (64 - (prelude + ${#text} + 1) % 64) % 64 ))
  len=$(( ${#text} + 1 + pad ))
  printf "\\223NUMPY\\$(printf %03o "$major")\\000"
  printf "\\$(printf %03o $((len % 256)))\\$(printf %03o $((len / 256)))"
  [ "$major" = 1 ] || printf '\000\000'
  printf '%s%*s\n' "$text" $pad ''
  printf "$4"
}
npy '|u1' '(2, 3)' False '\001\002\003\004\005\006' > npy_read_fuzzer/u8
npy '<u2' '(2, 2)' False '\001\000\377\377\000\001\020\000' > npy_read_fuzzer/u16_little
npy '>f4' '(1, 3)' False '\177\300\000\000\377\200\000\000\077\200\000\000' > npy_read_fuzzer/f32_big_nan
npy '<f8' '(1, 1)' False '\000\000\000\000\000\000\360\077' 3 > npy_read_fuzzer/f64_version_3
npy '>u4' '(2, 2, 1)' False '\000\000\000\001\377\377\377\377\000\000\001\000\200\000\000\000' 2 > npy_read_fuzzer/u32_stack
npy '<u2' '(2, 3)' True '\001\000\002\000\003\000\004\000\005\000\006\000' > npy_read_fuzzer/fortran
{ npy '|u1' '(1, 2)' False '\007\010'; npy '<u2' '(1, 1)' False '\011\000'; } > npy_read_fuzzer/two_arrays
npy '<i2' '(1, 2)' False '\377\377\001\000' > npy_read_fuzzer/int16
npy '<u2' '(3, 1, 2)' False '\001\000\002\000\003\000' > npy_read_fuzzer/stack_cut
seed npy_read_fuzzer recipe_two '#\002\001\045\003\002\003\003\012\004\005\006\000\001\002\003\004\005\006\007\010\011'
seed npy_read_fuzzer recipe_fortran_cut '#\001\004\002\007\005\001\141\002\003\377\376\375\374\373\372'

# TIFF: tifffile's and libtiff's tools' files of each kind, small; '#' seeds
# are round-trip recipes (see tiff_read_fuzzer.cc).
seed tiff_read_fuzzer recipe_pages '#\001\002\001\002\003\005\004\002\000\002\004\004\004\003\001\002\003\004\005'
seed tiff_read_fuzzer recipe_tiles_cut '#\002\000\003\001\002\021\021\001\101\002\003\000\177\200\001'
python=""
for p in python3 /usr/bin/python3; do
  if command -v "$p" >/dev/null 2>&1 && "$p" -c 'import numpy, tifffile' 2>/dev/null; then
    python=$p
    break
  fi
done
if [ -z "$python" ] || ! command -v tiffcp >/dev/null 2>&1; then
  echo "make_seeds: TIFF seeds need numpy, tifffile and tiffcp (Debian: python3-tifffile libtiff-tools)" >&2
  exit 1
fi
"$python" - tiff_read_fuzzer <<'PY'
import sys
import numpy as np
import tifffile
d = sys.argv[1] + "/"
opts = dict(photometric="minisblack", metadata=None, software=False)
a = np.arange(6, dtype="u2").reshape(2, 3)
tifffile.imwrite(d + "u16_little", a, **opts)
tifffile.imwrite(d + "f32_bigtiff_big", np.array([[np.nan, 1.5], [-np.inf, 0]], "f4"),
                 byteorder=">", bigtiff=True, **opts)
tifffile.imwrite(d + "u8_two_pages", np.arange(8, dtype="u1").reshape(2, 2, 2), **opts)
tifffile.imwrite(d + "f64_deflate", np.arange(4, dtype="f8").reshape(2, 2), compression="zlib", **opts)
tifffile.imwrite(d + "u8_tiled", np.zeros((16, 16), "u1"), tile=(16, 16), compression="zlib", **opts)
tifffile.imwrite(d + "rgb", np.zeros((1, 2, 3), "u1"), photometric="rgb", metadata=None, software=False)
PY
tiffcp -c lzw:2 tiff_read_fuzzer/u16_little tiff_read_fuzzer/u16_lzw_predictor
tiffcp -c packbits tiff_read_fuzzer/u16_little tiff_read_fuzzer/u16_packbits
tiffcp -c zstd tiff_read_fuzzer/u16_little tiff_read_fuzzer/u16_zstd
head -c 100 tiff_read_fuzzer/u8_two_pages > tiff_read_fuzzer/cut

# Run seeds whose inputs are NPY arrays and TIFF files, with the options of
# the float outputs: run_seed <name> <words, '\n' between, a printf format>,
# the input on standard input.
run_seed() {
  words=$(printf '%b' "$2")
  {
    printf "\\$(printf %03o ${#words})"
    printf '%s' "$words"
    cat
  } > "run_fuzzer/$1"
}
tiffs=$(mktemp -d)
trap 'rm -rf "$tiffs"' EXIT
"$python" - "$tiffs" <<'PY'
import sys
import numpy as np
import tifffile
d = sys.argv[1] + "/"
opts = dict(photometric="minisblack", metadata=None, software=False)
ring = np.array([[1, 4, 9, 4, 1], [2, 8, 16, 8, 2], [2, 8, 16, 8, 2], [1, 4, 9, 4, 1]], "f4")
tifffile.imwrite(d + "f32", ring, **opts)
tifffile.imwrite(d + "u16_pages", np.arange(2 * 3 * 6, dtype="u2").reshape(2, 3, 6) * 50, **opts)
PY
u16_rows='\001\000\010\000\040\000\040\000\010\000\001\000\002\000\020\000\100\000\100\000\020\000\002\000\001\000\010\000\040\000\040\000\010\000\001\000'
npy '<u2' '(3, 6)' False "$u16_rows" | run_seed npy_sigma_residual \
  '-format\nnpy\n-noise\npoisson\n-gain\n2\n-sigma\ns.npy\n-residual\nr.npy'
npy '<u2' '(3, 6)' False "$u16_rows" | run_seed sigma_zero_peel_refused \
  '-format\nnpy\n-peel\nzero\n-noise\n1\n-sigma\ns'
npy '<u2' '(3, 6)' False "$u16_rows" | run_seed same_side_names_refused \
  '-format\nnpy\n-sigma\nx\n-residual\nx\n-noise\n1'
npy '<u2' '(4, 5)' False '\001\000\002\000\003\000\002\000\001\000\002\000\004\000\006\000\004\000\002\000\001\000\002\000\003' |
  run_seed npy_cut_sides '-format\nnpy\n-noise\n2\n-sigma\ns\n-residual\nr\n-background\n3'
npy '|u1' '(2, 3, 4)' False '\001\002\002\001\002\004\004\002\001\002\002\001\003\005\005\003\005\011\011\005\003\005\005\003' |
  run_seed npy_stack_all_sigma '-all\n-format\nnpy\n-sigma\ns\n-noise\n1.5\n-threads\n7'
npy '<f4' '(2, 4)' False '\000\000\200\077\000\000\300\177\000\000\300\177\000\000\200\077\000\000\000\100\000\000\100\100\000\000\100\100\000\000\000\100' |
  run_seed npy_floats_as_pgm_refused '-format\npgm'
run_seed tiff_centre_edge_unsmoothed \
  '-format\ntiff\n-axis\n2.5\n-peel\nlinear\n-smooth\noff\n-background\nedge' < "$tiffs/f32"
run_seed tiff_pipe_refused '|\n-format\nnpy' < "$tiffs/f32"
run_seed tiff_pages_all_sigma '-all\n-format\ntiff\n-sigma\ns.tif\n-noise\npoisson\n-linear' \
  < "$tiffs/u16_pages"
printf "$image_mirror$image_mirror" | run_seed all_tiff_residual_distributions \
  '-all\n-format\ntiff\n-residual\nr.tif\n-distributions\nd.csv\n-row\n1'
printf "$image_mirror$image_mirror" | run_seed all_distributions_row_found \
  '-all\n-format\nnpy\n-distributions\nd.csv\n-axis\nauto'
printf "$image_mirror" | run_seed first_column_centre '-axis\n0.5\n-format\nnpy\n-residual\nr'
printf "$image_mirror" | run_seed last_column_centre '-axis\n9.5\n-peel\nzero\n-smooth\noff'
