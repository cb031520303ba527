#!/usr/bin/env bash
# Builds the Debian package in a build directory, installs it with dpkg, runs
# the installed /usr/bin/korvind, removes the package and checks that every
# file it brought is gone again. Needs root (dpkg -i) and a machine without
# a korvind package of its own, which it would otherwise replace.
#   tests/deb_check.sh [BUILD_DIR]        (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
# dpkg runs ldconfig and start-stop-daemon, which live in the sbin directories
# a user's PATH may leave out.
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"

fail() { echo "deb_check: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root to install the package"
if dpkg-query -W -f='${Status}' korvind 2>/dev/null | grep -q 'ok installed'; then
  fail "a korvind package is already installed; remove it first (dpkg -r korvind)"
fi

[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j2 --target korvind
rm -f "$build"/korvind_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/korvind_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one korvind_*.deb in $build"
deb=${debs[0]}
echo "deb_check: built $deb"
dpkg-deb --field "$deb" Package Version Section Maintainer Depends

installed=no
cleanup() { if [ "$installed" = yes ]; then dpkg -r korvind >/dev/null 2>&1 || true; fi; }
trap cleanup EXIT

dpkg -i "$deb" >/dev/null
installed=yes
files=$(dpkg -L korvind | while read -r f; do if [ -f "$f" ]; then echo "$f"; fi; done)
echo "deb_check: installed files:"; echo "$files" | sed 's/^/  /'
echo "$files" | grep -qx /usr/bin/korvind || fail "/usr/bin/korvind is not in the package"
echo "$files" | grep -q '^/usr/share/man/man1/korvind\.1' || fail "the manual page is not in the package"

version=$(/usr/bin/korvind -version 2>&1) || fail "korvind -version failed: $version"
echo "$version" | grep -q korvind || fail "korvind -version said: $version"
echo "deb_check: -version: $version"

# A flat row of 100s, inverted with the defaults: worked by hand in the
# end-to-end tests as 1924 561 561 1924.
got=$(printf 'P2\n4 1\n65535\n100 100 100 100\n' | /usr/bin/korvind | od -An -v -tu1 | tr -s ' \n' ' ')
want=$(printf 'P5\n4 1\n65535\n\007\204\002\061\002\061\007\204' | od -An -v -tu1 | tr -s ' \n' ' ')
[ "$got" = "$want" ] || fail "the installed korvind wrote $got, expected $want"
echo "deb_check: tiny inversion gives the expected bytes"

dpkg -r korvind >/dev/null
installed=no
if dpkg-query -W -f='${Status}' korvind 2>/dev/null | grep -q 'ok installed'; then
  fail "korvind is still installed after dpkg -r"
fi
left=$(echo "$files" | while read -r f; do if [ -e "$f" ]; then echo "$f"; fi; done)
[ -z "$left" ] || fail "files left after dpkg -r: $left"
echo "deb_check: removed, no files left: OK"
