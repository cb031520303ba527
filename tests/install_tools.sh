#!/bin/sh
# Installs, from Debian's archive, what the test build needs and a fresh
# machine lacks: GoogleTest, groff and man (the manual-page check), objdump
# and nm (no fused multiply-add slipped in; the shared library's exports),
# pkg-config (a consumer through korvind.pc) and libtiff (TIFF input, which
# a build without it refuses). Does nothing when all of them are there; needs
# root (or sudo) only when something is missing.
set -eu
needed="libgtest-dev groff-base man-db binutils pkg-config libtiff-dev"
missing=""
for p in $needed; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "install_tools: installing$missing"
as_root=""
[ "$(id -u)" -eq 0 ] || as_root="sudo"
$as_root apt-get update -qq
DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq -o DPkg::Lock::Timeout=900 $missing
