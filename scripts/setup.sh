#!/usr/bin/env bash
# Installs the Debian packages a group of work needs, and nothing when all of
# them are already there:
#   cli     the native build and its tests (engine, karvel-cli, its package)
#   window  cli, plus the Windows build and its tests under Wine on a display
#   all     window, plus the sanitizers, the fuzzer, the benchmarks and the release
# Usage: scripts/setup.sh [cli|window|all]   (all by default)
set -euo pipefail
group="${1:-all}"

cli_packages=(
  cmake ninja-build g++ clang-format googletest libgtest-dev libxxhash-dev libacl1-dev acl
  libcli11-dev expect dpkg-dev lintian e2fsprogs jq
)
window_packages=(
  g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
  wine wine64 fonts-wine xvfb xauth x11-utils x11-xserver-utils xdotool openbox imagemagick
  fonts-horai-umefont locales
)
all_packages=(clang libclang-rt-14-dev libbenchmark-dev openssl gnupg age zip python3-xxhash)

case "$group" in
  cli) packages=("${cli_packages[@]}") ;;
  window) packages=("${cli_packages[@]}" "${window_packages[@]}") ;;
  all) packages=("${cli_packages[@]}" "${window_packages[@]}" "${all_packages[@]}") ;;
  *)
    echo "usage: $0 [cli|window|all]" >&2
    exit 2
    ;;
esac

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

# One query for the whole list: a query per package takes seconds on a busy machine.
declare -A installed
while read -r package; do
  installed[$package]=1
done < <(dpkg-query -W -f='${db:Status-Abbrev}${Package}\n' "${packages[@]}" 2>/dev/null |
  sed -n 's/^ii *//p')
missing=()
for package in "${packages[@]}"; do
  [ -n "${installed[$package]:-}" ] || missing+=("$package")
done
if ((${#missing[@]})); then
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Wine takes its ANSI code page from the locale: the Japanese one gives code page 932.
if [ "$group" != cli ] && ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
  $sudo sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  $sudo locale-gen >/dev/null
fi
