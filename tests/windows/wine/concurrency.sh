#!/usr/bin/env bash
# Runs concurrency.exe of one Windows build under Wine, in the tests' private prefix.
#
#   concurrency.sh DIR WORK ARCH
set -u
: "${WINEPREFIX:?WINEPREFIX must be set}"
export WINEPREFIX WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
dir=$1 work=$2 arch=$3
mkdir -p "$work"
winpath() { local p; p=$(readlink -f "$1"); echo "Z:${p//\//\\}"; }
timeout -k 10 "${WINE_TIMEOUT:-1200}" wine "$dir/concurrency.exe" "$(winpath "$dir/SVsound.dll")" "$(winpath "$work")" "$arch"
