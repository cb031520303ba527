#!/usr/bin/env bash
# korvind -all between two ffmpeg processes, as the command-line guide's
# "Video and image sequences" section runs it: ffmpeg writes a stream of PGM
# frames of an odd width (8 and 16 bits), korvind inverts every frame, and
# ffmpeg reads the result back as numbered PGM files, as numbered PNG files
# and as a lossless FFV1 video. Every leg must give back as many frames as went in, each equal,
# byte for byte, to what korvind writes for that frame alone.
# Exits 77 (skipped) when ffmpeg, ffprobe or one of the ffmpeg parts used here
# is missing, 1 on any failure.
#   usage: ffmpeg_test.sh KORVIND
set -uo pipefail
korvind=${1:?usage: ffmpeg_test.sh KORVIND}
korvind=$(cd "$(dirname "$korvind")" && pwd)/$(basename "$korvind")

skip() {
  echo "SKIP: $*"
  exit 77
}
for tool in ffmpeg ffprobe; do
  command -v "$tool" >/dev/null 2>&1 ||
    skip "$tool is not installed (Debian: apt-get install ffmpeg)"
done
# "ffmpeg -filters" and the like list one part a line, its name second.
has() { ffmpeg -hide_banner "-$1" 2>/dev/null | awk '{ print $2 }' | grep -qx "$2"; }
missing=""
for part in filters:testsrc filters:mandelbrot encoders:pgm encoders:png encoders:ffv1 \
            decoders:pgm decoders:png decoders:ffv1 formats:image2 formats:image2pipe \
            formats:pgm_pipe formats:matroska; do
  has "${part%%:*}" "${part#*:}" || missing="$missing ${part#*:}"
done
[ -z "$missing" ] || skip "this ffmpeg lacks:$missing"

work=$(mktemp -d "${TMPDIR:-/tmp}/korvind_ffmpeg.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

frames=6
ff() { ffmpeg -hide_banner -loglevel error -nostdin "$@"; }
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# Checks that directory $2 holds exactly the frames of one/ (named 001.pgm,
# 002.pgm, ...), each byte for byte; $1 names the leg.
same_frames() {
  local leg=$1 dir=$2 count f
  count=$(find "$dir" -type f | wc -l)
  [ "$count" -eq "$frames" ] || fail "$leg: ffmpeg gave $count frames, not $frames"
  for f in one/*.pgm; do
    if [ ! -f "$dir/${f#one/}" ]; then
      fail "$leg: frame ${f#one/} is missing"
    elif ! cmp -s "$f" "$dir/${f#one/}"; then
      fail "$leg: frame ${f#one/} differs from korvind's run on that frame alone: $(cmp "$f" "$dir/${f#one/}" 2>&1)"
    fi
  done
}

# name, ffmpeg source, PGM pixel format, the maxval it gives, korvind options
# (chosen so that no sample saturates and the frames are not dark).
cases=(
  "gray8  testsrc=size=171x64:rate=25    gray     255   -factor 0.3"
  "gray16 mandelbrot=size=171x64:rate=25 gray16be 65535 -pixsize 0.05 -factor 0.05"
)
for c in "${cases[@]}"; do
  read -r name source pix_fmt maxval options <<<"$c"
  read -ra options <<<"$options"
  echo "== $name: $source as $pix_fmt, korvind -all ${options[*]}"
  rm -rf ./*
  mkdir in one pgm png pngdec ffv1dec
  generate() {
    ff -f lavfi -i "$source" -frames:v "$frames" -pix_fmt "$pix_fmt" -f image2pipe -c:v pgm -
  }
  generate >in.pgms || { fail "$name: ffmpeg cannot make the frames"; continue; }

  # Split the stream into single frames; together they must be the stream.
  ff -f pgm_pipe -i in.pgms -f image2 -c:v pgm in/%03d.pgm || fail "$name: ffmpeg cannot split"
  count=$(find in -type f | wc -l)
  [ "$count" -eq "$frames" ] || fail "$name: the split gave $count frames, not $frames"
  cat in/*.pgm | cmp -s - in.pgms || fail "$name: the split frames are not the stream"
  header=$(printf 'P5\n171 64\n%s\n' "$maxval")
  [ "$(head -n 3 in/001.pgm)" = "$header" ] ||
    fail "$name: the first frame's header is '$(head -n 3 in/001.pgm | tr '\n' ' ')'"

  # What korvind writes for each frame alone: no note on saturated samples,
  # and many different samples.
  for f in in/*.pgm; do
    "$korvind" "${options[@]}" "$f" >"one/${f#in/}" 2>err.txt || fail "$name: korvind failed on $f"
    [ ! -s err.txt ] || fail "$name: korvind on $f said: $(cat err.txt)"
  done
  values=$(tail -c +"$((${#header} + 2))" one/003.pgm | od -An -v -tu1 | tr -s ' ' '\n' |
             sort -u | wc -l)
  [ "$values" -gt 32 ] || fail "$name: frame 3 comes out nearly flat ($values byte values)"

  # The stream korvind writes is the single runs one after another.
  "$korvind" -all "${options[@]}" <in.pgms >all.pgms || fail "$name: korvind -all failed"
  cat one/*.pgm | cmp -s - all.pgms || fail "$name: korvind -all differs from the single runs"

  # Leg 1: from ffmpeg's generator through korvind into numbered PGM files.
  if generate | tee piped.pgms | "$korvind" -all "${options[@]}" |
       ff -f pgm_pipe -i - -f image2 -c:v pgm pgm/%03d.pgm; then
    cmp -s piped.pgms in.pgms || fail "$name: $source gave other frames the second time"
  else
    fail "$name: the pipeline into numbered PGM files failed (statuses ${PIPESTATUS[*]})"
  fi
  same_frames "$name, numbered PGM" pgm

  # Leg 2: into numbered PNG files (8 or 16 bits, lossless), read back as PGM.
  "$korvind" -all "${options[@]}" <in.pgms | ff -f pgm_pipe -i - png/%03d.png ||
    fail "$name: the pipeline into numbered PNG files failed (statuses ${PIPESTATUS[*]})"
  ff -i png/%03d.png -f image2 -c:v pgm -pix_fmt "$pix_fmt" pngdec/%03d.pgm ||
    fail "$name: ffmpeg cannot read the PNG files"
  same_frames "$name, numbered PNG" pngdec

  # Leg 3: into a lossless FFV1 video, decoded again.
  "$korvind" -all "${options[@]}" <in.pgms | ff -f pgm_pipe -i - -c:v ffv1 radial.mkv ||
    fail "$name: the pipeline into an FFV1 video failed (statuses ${PIPESTATUS[*]})"
  count=$(ffprobe -v error -count_frames -select_streams v:0 \
            -show_entries stream=nb_read_frames -of csv=p=0 radial.mkv)
  [ "$count" = "$frames" ] || fail "$name, FFV1 video: ffprobe counts '$count' frames, not $frames"
  ff -i radial.mkv -f image2 -c:v pgm -pix_fmt "$pix_fmt" ffv1dec/%03d.pgm ||
    fail "$name: ffmpeg cannot decode the FFV1 video"
  same_frames "$name, FFV1 video" ffv1dec
done

if [ "$failed" -eq 0 ]; then
  echo "every ffmpeg leg gave back all $frames frames of each case, as single runs write them"
fi
exit "$failed"
