#!/usr/bin/env bash
# Runs the command-line guide's commands for many images, as written there: every shell
# block of its section "Processing many images" of the KIND given, each in a
# fresh directory holding shots/ (five images, three names with a space),
# build/app/korvind and korvind on PATH, and checks that inverted/ then holds
# exactly what `korvind -pixsize 0.05` writes for each image in a plain loop,
# that every image was inverted once, and with the thread count the guide
# gives for that kind. korvind is a wrapper that logs its arguments.
#   shell     the blocks without GNU parallel or a scheduler (a loop, xargs)
#   parallel  the blocks with GNU parallel on this machine
#   sshlogin  the GNU parallel block for many machines: ssh is a stand-in
#             ($PARALLEL_SSH) that runs each command in a directory of its own
#             per machine, and GNU parallel copies the files with rsync
#   array     the scheduler job-array script, run as tasks 0, 1 and 2 of an
#             array of 3 with 2 cores each, all at once
# Exits 77 (skipped) when the kind needs GNU parallel or rsync and it is
# missing, 1 on any failure.
#   usage: many_images_test.sh KIND KORVIND PROJECT_RINGS SOURCE_DIR
set -uo pipefail
usage="usage: many_images_test.sh shell|parallel|sshlogin|array KORVIND PROJECT_RINGS SOURCE_DIR"
kind=${1:?$usage}
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
korvind=$(absolute "${2:?$usage}")
project_rings=$(absolute "${3:?$usage}")
guide=$(absolute "${4:?$usage}")/docs/command-line.md

skip() {
  echo "SKIP: $*"
  exit 77
}
case $kind in
  shell | array) ;;
  parallel | sshlogin)
    command -v parallel >/dev/null 2>&1 ||
      skip "GNU parallel is not installed (Debian: apt-get install parallel)"
    parallel --version 2>/dev/null | grep -q 'GNU parallel' ||
      skip "the parallel on PATH is not GNU parallel"
    if [ "$kind" = sshlogin ]; then
      command -v rsync >/dev/null 2>&1 ||
        skip "rsync is not installed; GNU parallel copies files with it (Debian: apt-get install rsync)"
    fi
    ;;
  *) echo "$usage" >&2; exit 1 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/korvind_many.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# The guide's shell blocks of that section, one file each, and their kinds.
awk -v dir="$work" '
  /^## / { in_section = ($0 == "## Processing many images") }
  in_section && /^```(sh|bash)$/ { n++; file = dir "/block" n ".sh"; next }
  file && /^```$/ { close(file); file = ""; next }
  file { print > file }' "$guide"
blocks=()
for block in "$work"/block*.sh; do
  [ -f "$block" ] || continue
  if grep -q '^#SBATCH' "$block"; then
    this=array
  elif grep -q -- '--sshlogin' "$block"; then
    this=sshlogin
  elif grep -q '\bparallel\b' "$block"; then
    this=parallel
  else
    this=shell
  fi
  [ "$this" = "$kind" ] && blocks+=("$block")
done
[ ${#blocks[@]} -gt 0 ] || { echo "FAIL: docs/command-line.md has no $kind block under 'Processing many images'"; exit 1; }

# The images, and what a plain sequential run makes of each.
mkdir -p "$work/shots" "$work/expected" "$work/home"
make_image() { "$project_rings" "${@:2}" >"$work/shots/$1" || fail "project_rings cannot make $1"; }
make_image a.pgm -cols 33 -rows 5
make_image "shot 2.pgm" -cols 20 -rows 4 -depth 8
make_image "shot 3.pgm" -cols 41 -rows 3 -noise 30 -seed 7
make_image d.pgm -cols 64 -rows 16 -axis 30
make_image "shot 5.pgm" -cols 7 -rows 2 -depth 8 -noise 2 -seed 1
for f in "$work"/shots/*.pgm; do
  "$korvind" -pixsize 0.05 "$f" >"$work/expected/${f##*/}" 2>/dev/null || fail "korvind fails on $f"
done

# korvind as the blocks find it: logs "image|arguments" and runs the real one.
mkdir -p "$work/bin"
cat >"$work/bin/korvind" <<EOF
#!/bin/sh
for last; do :; done
printf '%s|%s\n' "\$last" "\$*" >>"$work/runs.log"
exec "$korvind" "\$@"
EOF
chmod +x "$work/bin/korvind"

# The stand-in for ssh: "ssh [options] [user@]host [--] command" runs the
# command in remote/host, as if that were the home directory there. Like ssh
# it does not pass RSYNC_OLD_ARGS on, and like sshd it sets SHELL to the login
# shell: GNU parallel's remote wrapper runs each job with $SHELL, and a CI
# runner may have none set.
cat >"$work/bin/ssh" <<EOF
#!/bin/sh
while [ \$# -gt 0 ]; do
  case \$1 in
    -[bcDEeFIiJLlmOoPpQRSWw]) shift 2 ;;
    -*) shift ;;
    *) break ;;
  esac
done
host=\${1#*@}
shift
[ "\${1-}" = -- ] && shift
printf '%s\n' "\$host" >>"$work/hosts.log"
mkdir -p "$work/remote/\$host" && cd "$work/remote/\$host" && HOME=\$PWD SHELL=/bin/sh exec env -u RSYNC_OLD_ARGS sh -c "\$*"
EOF
chmod +x "$work/bin/ssh"

n=0
for block in "${blocks[@]}"; do
  n=$((n + 1))
  dir=$work/run$n
  echo "== $kind block $n:"
  sed 's/^/   /' "$block"
  mkdir -p "$dir/build/app"
  cp -R "$work/shots" "$dir/shots"
  ln -s "$work/bin/korvind" "$dir/build/app/korvind"
  rm -f "$work/runs.log" "$work/hosts.log"
  cd "$dir" || exit 1
  export HOME=$work/home PATH=$work/bin:$PATH
  case $kind in
    shell | parallel)
      bash "$block" >out.txt 2>err.txt || fail "block $n ends with status $?: $(cat err.txt)"
      threads=$([ "$kind" = parallel ] && echo 1)
      ;;
    sshlogin)
      PARALLEL_SSH=$work/bin/ssh bash "$block" >out.txt 2>err.txt ||
        fail "block $n ends with status $?: $(cat err.txt)"
      [ -s "$work/hosts.log" ] || fail "block $n never went through ssh"
      leftover=$(cd "$work" && find remote -type f 2>/dev/null)
      [ -z "$leftover" ] || fail "block $n leaves files on the other machines: $leftover"
      threads=1
      ;;
    array)
      pids=()
      for task in 0 1 2; do
        SLURM_ARRAY_TASK_ID=$task SLURM_ARRAY_TASK_COUNT=3 SLURM_CPUS_PER_TASK=2 \
          bash "$block" >"out$task.txt" 2>"err$task.txt" &
        pids+=($!)
      done
      for task in 0 1 2; do
        wait "${pids[task]}" || fail "task $task ends with status $?: $(cat "err$task.txt")"
      done
      threads=2
      ;;
  esac

  # The inputs stay, inverted/ holds the expected images and nothing else.
  diff -r "$work/shots" shots >/dev/null || fail "block $n changes shots/"
  for f in "$work"/expected/*.pgm; do
    name=${f##*/}
    if [ ! -f "inverted/$name" ]; then
      fail "block $n: inverted/$name is missing"
    elif ! cmp -s "$f" "inverted/$name"; then
      fail "block $n: inverted/$name differs from a plain run on shots/$name"
    fi
    runs=$(grep -c "^shots/$name|" "$work/runs.log" 2>/dev/null)
    [ "$runs" = 1 ] || fail "block $n inverts shots/$name $runs times"
    if [ -n "$threads" ] && ! grep -q "^shots/$name|.*-threads $threads " "$work/runs.log"; then
      fail "block $n does not give korvind -threads $threads for shots/$name: $(grep "^shots/$name|" "$work/runs.log")"
    fi
  done
  extra=$(cd inverted 2>/dev/null && ls | grep -vxF -f <(cd "$work/expected" && ls))
  [ -z "$extra" ] || fail "block $n writes more than the images: $extra"
  # A job that fails under GNU parallel may leave the block's status at 0;
  # what it said is the only clue.
  if [ "$failed" -ne 0 ]; then
    for err in err*.txt; do
      [ -s "$err" ] && { echo "-- $err of block $n:"; cat "$err"; }
    done
  fi
done

if [ "$failed" -eq 0 ]; then
  echo "all $n $kind blocks give the images a plain loop gives"
fi
exit "$failed"
