#!/bin/sh
# A fused multiply-add rounds once where the peel rounds twice, so a single
# one in the program changes the last bits of some results. The build keeps
# the compiler from fusing (-ffp-contract=off); this checks that nothing
# slipped through, in any instruction-set variant of the engine.
# Usage: tests/no_fma_test.sh <korvind binary>
set -eu
# Disassembled first on its own: in a pipe, a binary objdump cannot read
# would look like one without a fused multiply-add.
listing=$(objdump -d --no-show-raw-insn "$1")
found=$(printf '%s\n' "$listing" | grep -E '\bv?f(n)?m(add|sub)(sub|add)?[0-9]{3}' || true)
if [ -n "$found" ]; then
  echo "fused multiply-add instructions in $1:" >&2
  echo "$found" | head -20 >&2
  exit 1
fi
echo "no fused multiply-add in $1"
