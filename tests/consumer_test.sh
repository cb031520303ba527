#!/bin/sh
# Builds tests/consumer, a program of someone else's that links the korvind
# library, the way a user takes the library, and checks what the library
# passes on to it:
#   find_package      this build installed in a fresh prefix, found by find_package
#   add_subdirectory  korvind's sources built alongside, as a shared library
#   pkg_config        this build installed, with korvind.pc on a plain command line
# Each way the consumer's compile carries none of korvind's own flags and
# definitions, its std::log(-1.0) sets errno, and a tiny image inverts. The
# CMake ways leave no korvind test, program or CPackConfig.cmake in the
# consumer's build; the shared library exports its public API and nothing else.
#   consumer_test.sh WAY BUILD_DIR SOURCE_DIR CXX VERSION
set -eu
way=$1 build=$(cd "$2" && pwd) source=$(cd "$3" && pwd) cxx=$4 version=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
say() { echo "consumer_test $way: $*"; }
fail() { say "FAIL: $*"; exit 1; }
run_logged() {
  "$@" >"$work/log" 2>&1 || { cat "$work/log"; fail "failed: $*"; }
}

# What korvind compiles its own code with and a consumer must not get.
korvind_flags='-ffp-contract|-fno-fast-math|-fno-math-errno|KORVIND_|-fvisibility|-W[a-z]|-mavx|-fsanitize'

check_compile_line() {
  say "consumer.cc compiles with: $1"
  if echo "$1" | grep -Eq -e "$korvind_flags"; then
    fail "korvind's flags reached the consumer's compile"
  fi
}

run_consumer() {
  "$1" || fail "the consumer failed"
}

# The consumer's build holds its own test and nothing of korvind's own.
check_consumer_build() {
  tests=$(ctest --test-dir "$1" -N | grep -E '^ *Test +#' || true)
  [ "$(echo "$tests" | sed 's/.*: //')" = consumer ] || fail "ctest -N lists: $tests"
  found=$(find "$1" -name 'CPack*Config.cmake' -o -name DartConfiguration.tcl -o \
          -name korvind -type f)
  [ -z "$found" ] || fail "the consumer's build holds korvind's own: $found"
  say "ctest -N lists the consumer's test alone; no korvind program, CPack or CTest files"
}

install_build() {
  run_logged cmake --install "$build" --prefix "$work/prefix"
  # korvind::korvind passes on no compile option or definition at all.
  targets=$(cat "$work"/prefix/lib*/cmake/korvind/korvindTargets*.cmake)
  if echo "$targets" | grep -Eq 'korvind_fp|korvind_warnings|INTERFACE_COMPILE_(OPTIONS|DEFINITIONS)'
  then
    echo "$targets" | grep -E "INTERFACE_|korvind_fp|korvind_warnings"
    fail "the installed CMake package passes on korvind's own flags"
  fi
}

configure_and_build() {
  run_logged cmake -S "$source/tests/consumer" -B "$work/consumer" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@"
  run_logged cmake --build "$work/consumer" -j2
  check_compile_line "$(grep '"command"' "$work/consumer/compile_commands.json" |
                        grep 'consumer\.cc\.o' | sed 's/^ *"command": *"//; s/",$//')"
}

# Every symbol the shared library exports that names something of korvind's
# must name only what <korvind/korvind.h> declares: no file-local helper, no
# internal function or type.
check_exports() {
  lib=$1
  public=$(sed 's://.*$::' "$source/include/korvind/korvind.h" |
           grep -oE '[A-Za-z_][A-Za-z0-9_]*' | sort -u)
  exported=$(nm -D --defined-only -C "$lib" | sed 's/^[0-9a-f]* [A-Za-z] //' | grep 'korvind::')
  [ -n "$exported" ] || fail "$lib exports nothing of korvind's"
  leaks=$(echo "$exported" | while IFS= read -r symbol; do
    case $symbol in *"korvind::(anonymous namespace)"*) echo "$symbol"; continue ;; esac
    for name in $(echo "$symbol" | grep -oE 'korvind(::[A-Za-z_][A-Za-z0-9_]*)+' |
                  sed 's/^korvind:://; s/::/ /g'); do
      echo "$public" | grep -qx "$name" || { echo "$symbol"; break; }
    done
  done)
  [ -z "$leaks" ] || fail "$lib exports internals:
$leaks"
  say "$lib exports $(echo "$exported" | wc -l) symbols of korvind's, all of the public header"
  echo "$exported" | sed 's/^/  /'
}

case $way in
  find_package)
    install_build
    configure_and_build -DCMAKE_PREFIX_PATH="$work/prefix"
    run_consumer "$work/consumer/consumer"
    check_consumer_build "$work/consumer"
    ;;
  add_subdirectory)
    configure_and_build -DKORVIND_SOURCE_DIR="$source" -DBUILD_SHARED_LIBS=ON
    lib=$work/consumer/korvind/libkorvind.so
    soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [ "$soname" = "libkorvind.so.$version" ] || fail "soname '$soname', expected libkorvind.so.$version"
    readelf -d "$work/consumer/consumer" | grep -q "NEEDED.*\[$soname\]" ||
      fail "the consumer does not load $soname"
    say "the consumer loads $soname"
    check_exports "$lib"
    run_consumer "$work/consumer/consumer"
    check_consumer_build "$work/consumer"
    ;;
  pkg_config)
    install_build
    export PKG_CONFIG_PATH="$(echo "$work"/prefix/lib*/pkgconfig)"
    cflags=$(pkg-config --cflags korvind)
    # A static library links with what Libs.private adds: the engine's threads.
    if ls "$work"/prefix/lib*/libkorvind.so >/dev/null 2>&1; then
      libs=$(pkg-config --libs korvind)
    else
      libs=$(pkg-config --libs --static korvind)
      echo "$libs" | grep -q -e -pthread || fail "a static korvind.pc gives no -pthread: $libs"
    fi
    say "pkg-config --cflags: $cflags; --libs: $libs"
    [ "$(pkg-config --modversion korvind)" = "$version" ] || fail "korvind.pc says version $(pkg-config --modversion korvind)"
    for flag in $cflags; do
      [ "$(cd "${flag#-I}" 2>/dev/null && pwd -P)" = "$(cd "$work/prefix/include" && pwd -P)" ] ||
        fail "Cflags holds '$flag', not only the include directory"
    done
    check_compile_line "$cxx -O2 $cflags -c $source/tests/consumer/consumer.cc"
    line="$cxx -O2 $cflags -o $work/consumer $source/tests/consumer/consumer.cc $libs"
    say "links with: $line"
    run_logged $line
    # A shared library in a prefix of its own is found as a user would find it.
    LD_LIBRARY_PATH="$(pkg-config --variable=libdir korvind)${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
      run_consumer "$work/consumer"
    ;;
  *)
    fail "unknown way '$way'"
    ;;
esac
