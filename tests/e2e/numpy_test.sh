#!/bin/sh
# Runs numpy_test.py with the first Python 3 that can import numpy (python3 on
# PATH, then Debian's /usr/bin/python3); exits 77 (skipped) if there is none.
#   usage: numpy_test.sh KORVIND SOURCE_DIR
for python in python3 /usr/bin/python3; do
  if command -v "$python" >/dev/null 2>&1 && "$python" -c 'import numpy' >/dev/null 2>&1; then
    exec "$python" "$(dirname "$0")/numpy_test.py" "$@"
  fi
done
echo "SKIP: no python3 that can import numpy (tried python3 on PATH and /usr/bin/python3;" \
     "Debian: apt-get install python3-numpy)"
exit 77
