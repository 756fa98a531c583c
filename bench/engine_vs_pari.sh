#!/usr/bin/env bash
# The engine bench's job beside PARI/GP's polinterpolate on the same points
# (X = i/8 + 1/8, Y = (7919 i mod 1001) - 500, i = 0 .. points-1, as reals of
# the same number of digits). PARI/GP takes a cheaper order of operations
# (Neville's, about N^2 products where ours takes N^3), so its time is the
# bar for what a user feels, not for the arithmetic. Runs alternate: one run
# of nodalix_engine_bench (Nodalix and the MPFR program), one of PARI/GP;
# wall-clock seconds of each run and the medians are printed.
#
#   bench/engine_vs_pari.sh ENGINE_BENCH [points [digits [runs [threads]]]]
#
# threads is passed on to the engine bench (default: its own default).
set -euo pipefail
bench=$1
points=${2:-300}
digits=${3:-1000}
runs=${4:-5}
threads=${5:-}
command -v gp >/dev/null || { echo "gp (pari-gp) is not installed" >&2; exit 2; }

work=$(mktemp -d /tmp/nodalix-pari-XXXXXX)
trap 'rm -rf "$work"' EXIT
# High precisions outgrow PARI's default 8 MB stack; the time is printed
# short, not at the working precision.
cat >"$work/interpolate.gp" <<EOF
default(parisizemax, 4000000000);
default(realprecision, $digits);
n = $points;
X = vector(n, i, (i - 1) / 8 + 1 / 8 + 0.);
Y = vector(n, i, ((i - 1) * 7919) % 1001 - 500 + 0.);
t = getwalltime(); P = polinterpolate(X, Y); t = getwalltime() - t;
printf("%.3f\\n", t / 1000.);
EOF

for ((r = 1; r <= runs; r++)); do
  line=$("$bench" "$points" "$digits" 1 $threads | grep '^run 1:')
  ours=$(sed -E 's/.*nodalix ([0-9.]+) s.*/\1/' <<<"$line")
  mpfr=$(sed -E 's/.*mpfr ([0-9.]+) s.*/\1/' <<<"$line")
  pari=$(gp -q -s 512000000 -f "$work/interpolate.gp" </dev/null | tail -n 1)
  printf 'run %d: nodalix %.3f s, mpfr %.3f s, pari/gp %.3f s\n' "$r" "$ours" "$mpfr" "$pari"
  echo "$ours $mpfr $pari" >>"$work/times"
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ours=$(cut -d' ' -f1 "$work/times" | median)
mpfr=$(cut -d' ' -f2 "$work/times" | median)
pari=$(cut -d' ' -f3 "$work/times" | median)
awk -v o="$ours" -v m="$mpfr" -v p="$pari" -v n="$points" -v d="$digits" 'BEGIN {
  printf "%d points at %d digits, medians: nodalix %.3f s, mpfr program %.3f s, pari/gp polinterpolate %.3f s; nodalix/mpfr %.3f, nodalix/pari %.3f\n", n, d, o, m, p, o / m, o / p }'
