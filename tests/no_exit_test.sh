#!/bin/sh
# No library but the command line's own ends the process or writes to a
# standard stream: none of them may refer to exit, abort or the standard
# streams. Each argument is a static library to check with nm.
set -eu
status=0
for lib in "$@"; do
  found=$(nm "$lib" | grep -E ' U (exit|_exit|_Exit|quick_exit|abort|stdin|stdout|stderr)$' || true)
  if [ -n "$found" ]; then
    echo "$lib refers to:"; echo "$found"
    status=1
  fi
done
[ $status -eq 0 ] && echo "no_exit: none of $# libraries ends the process or writes to a standard stream"
exit $status
