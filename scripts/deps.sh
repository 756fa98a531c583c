#!/usr/bin/env bash
# Installs, with apt-get, whatever of the given package set is missing.
# Usage: scripts/deps.sh run|test
set -euo pipefail

common=(g++ cmake ninja-build qt6-base-dev libcli11-dev fonts-dejavu-core)
testing=(libgtest-dev libgmock-dev libbenchmark-dev libgmp-dev libmpfr-dev clang libclang-rt-14-dev)

case "${1:-test}" in
  run) wanted=("${common[@]}") ;;
  test) wanted=("${common[@]}" "${testing[@]}") ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "Need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
