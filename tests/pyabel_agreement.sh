#!/bin/sh
# Runs pyabel_agreement.py with the first Python 3 that can import PyAbel
# (KORVIND_PYTHON, then python3 on PATH, then Debian's); exits 77 (skipped)
# if there is none.
#   usage: pyabel_agreement.sh PYTHON DRIVER
python_given=$1
shift
for python in "$python_given" python3 /usr/bin/python3; do
  if command -v "$python" >/dev/null 2>&1 && "$python" -c 'import abel' >/dev/null 2>&1; then
    exec "$python" "$(dirname "$0")/pyabel_agreement.py" "$@"
  fi
done
echo "SKIP: no python3 that can import abel (pip install PyAbel==0.9.1 into a venv and" \
     "configure with -DKORVIND_PYTHON=that venv's python)"
exit 77
