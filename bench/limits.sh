#!/usr/bin/env bash
# The largest job the tool accepts: 300 points at 65260 digits (120000 bits),
# the highest precision whose coefficient lines can still be written, then
# Calculate on the file at the same precision. Reports wall time and peak
# memory of each step. A benchmark to run by hand; it takes a long time.
#
#   bench/limits.sh [CLI] [WORK_DIR]
#
# CLI defaults to build/release/src/cli/nodalix-cli; WORK_DIR to a new
# temporary directory. The points, the coefficients file, the progress log and
# the measurements stay in WORK_DIR. While it runs,
#   tr '\r' '\n' < WORK_DIR/approximate.log | tail -1
# shows how many points the build has finished.
set -euo pipefail
cd "$(dirname "$0")/.."

cli=$(realpath "${1:-build/release/src/cli/nodalix-cli}")
work=${2:-$(mktemp -d /tmp/nodalix-limits-XXXXXX)}
mkdir -p "$work"
digits=${NODALIX_LIMIT_DIGITS:-65260}  # smaller for a quick trial of the script
points="$work/points.txt"
coeff="$work/coeff.nxc"

# Runge's function on 300 equally spaced points of [-1, 1]: X values with a
# full 64-bit significand, and a polynomial whose coefficients grow large.
awk 'BEGIN { for (i = 0; i < 300; i++) { x = -1 + 2 * i / 299; printf "%.17g %.17g\n", x, 1 / (1 + 25 * x * x) } }' \
  >"$points"

if [ -x /usr/bin/time ]; then
  timed=(/usr/bin/time -v -o)
else
  timed=()
fi

# Runs a step under a pseudo-terminal (so the tool draws its progress into the
# log) and, when available, under /usr/bin/time -v.
measure() {  # name, command...
  local name=$1; shift
  local cmd
  if [ ${#timed[@]} -gt 0 ]; then
    cmd=$(printf '%q ' "${timed[@]}" "$work/$name.time" "$@")
  else
    cmd=$(printf '%q ' "$@")
  fi
  echo "== $name: $*"
  local rc=0
  script -qefc "$cmd" "$work/$name.log" >/dev/null || rc=$?
  tr '\r' '\n' <"$work/$name.log" | grep -v -e '^\s*$' -e '^Script ' | tail -5
  if [ -f "$work/$name.time" ]; then
    grep -E 'Elapsed \(wall clock\)|Maximum resident set size|Exit status' "$work/$name.time"
  fi
  return $rc
}

echo "work directory: $work"
measure approximate "$cli" approximate -p "$digits" -o "$coeff" "$points"
echo "coefficients file: $(wc -c <"$coeff") bytes, $(wc -l <"$coeff") lines"
# 1 and -1 are points of the table (Y = 1/26); 0 and 0.5 lie between points.
measure calculate "$cli" calculate -p "$digits" -f "$coeff" -- 0 1 -1 0.5
