#!/usr/bin/env bash
# Runs the benchmark jobs through two builds of nodalix-cli and compares every
# coefficients file and every Calculate output byte for byte. For changes
# that must not change a result: run it with the command line of the commit
# before the change and of the change itself.
#
#   bench/same_bytes.sh OLD_CLI NEW_CLI [quick|full]
#
# quick (the default) leaves out the 65260-digit jobs, which take minutes.
# Outputs stay in a temporary directory, printed at the start.
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
mode=${3:-quick}
work=$(mktemp -d /tmp/nodalix-same-XXXXXX)
echo "work directory: $work"

# Runge's function on equally spaced points of [-1, 1] (X with full 64-bit
# significands), and the engine bench's points X = i/8 + 1/8.
runge() { awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) { x = -1 + 2 * i / (n - 1); printf "%.17g %.17g\n", x, 1 / (1 + 25 * x * x) } }'; }
eighths() { awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf "%.17g %d\n", i / 8 + 1 / 8, (i * 7) % 11 - 5 }'; }
runge 300 >"$work/runge300.txt"
runge 100 >"$work/runge100.txt"
eighths 300 >"$work/eighths300.txt"
eighths 100 >"$work/eighths100.txt"

jobs=(
  "runge300 1000" "eighths300 1000" "runge100 10000" "eighths100 10000" "eighths300 10000"
)
if [ "$mode" = full ]; then
  jobs+=("runge100 65260" "runge300 65260")
fi

status=0
for job in "${jobs[@]}"; do
  read -r points digits <<<"$job"
  for side in old new; do
    cli=${!side}
    "$cli" approximate -p "$digits" -o "$work/$side-$points-$digits.nxc" "$work/$points.txt"
    # Points of the table, points between them, far outside and zero.
    "$cli" calculate -p "$digits" -f "$work/$side-$points-$digits.nxc" -- 0 0.5 -1 1 1.0625 7.3 -37.125 \
      >"$work/$side-$points-$digits.calc"
  done
  for ext in nxc calc; do
    if cmp -s "$work/old-$points-$digits.$ext" "$work/new-$points-$digits.$ext"; then
      echo "same: $points at $digits digits ($ext)"
    else
      echo "DIFFERENT: $points at $digits digits ($ext)"
      status=1
    fi
  done
done
exit $status
