#!/usr/bin/env bash
# Installs, with apt-get, whatever of the given package set is missing.
# Usage: scripts/deps.sh run|test
set -euo pipefail

# qt6-charts-dev needs the OpenGL module's CMake files but does not pull them in.
common=(g++ cmake ninja-build qt6-base-dev qt6-charts-dev libqt6opengl6-dev libcli11-dev nlohmann-json3-dev
  fonts-dejavu-core)
testing=(libgtest-dev libgmock-dev libbenchmark-dev libgmp-dev libmpfr-dev clang libclang-rt-14-dev locales)

case "${1:-test}" in
  run) wanted=("${common[@]}") ;;
  test) wanted=("${common[@]}" "${testing[@]}") ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
# The tests of number text under a decimal-comma locale need one to exist.
need_locale=0
if [ "${1:-test}" = test ] && ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  need_locale=1
fi
[ ${#missing[@]} -eq 0 ] && [ "$need_locale" -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "Need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ "$need_locale" -eq 1 ]; then
  echo "Generating the de_DE.UTF-8 locale"
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
