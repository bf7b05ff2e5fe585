#!/usr/bin/env bash
# Runs one Windows test under Wine, with a quiet, private prefix and a time limit.
#
#   wine-run.sh prefix                          make the prefix
#   wine-run.sh host DIR WORK ARCH              the test host with DIR/SVsound.dll
#   wine-run.sh cli DIR WORK ARCH               svsound.exe against the Linux files
#   wine-run.sh fingerprint DIR WORK ARCH NATIVE  fingerprint.exe against the Linux one
set -u
: "${WINEPREFIX:?WINEPREFIX must be set}"
export WINEPREFIX WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko installer dialogs: nothing here uses .NET or HTML.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
WINE_TIMEOUT=${WINE_TIMEOUT:-1200}

run_wine() { timeout -k 10 "$WINE_TIMEOUT" wine "$@"; }

# Wine maps the Unix root to drive Z:.
winpath() { local p; p=$(readlink -f "$1"); echo "Z:${p//\//\\}"; }

mode=$1
shift
case $mode in
prefix)
  mkdir -p "$WINEPREFIX"
  timeout -k 10 300 wineboot -i || exit 1
  # The null graphics driver gives windows without an X display: the host's progress window
  # and its static control exist, take their texts and are never drawn.
  timeout -k 10 60 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f || exit 1
  timeout -k 10 60 wineserver -w
  ;;
host)
  dir=$1 work=$2 arch=$3
  run_wine "$dir/host.exe" "$(winpath "$dir/SVsound.dll")" "$(winpath "$work")" "$arch"
  ;;
cli)
  dir=$1 work=$2 arch=$3
  mkdir -p "$work/$arch-cli"
  failed=0 passed=0
  # The command-line program passes its output path as the program name, then the words.
  for words in "music44s16_default.mp3:" "music44s16_crc320.mp3:-CRC -320 -PRIVATE" \
               "music48m16_crc112.mp3:-CRC -112 -C"; do
    out=${words%%:*}
    in=${out%_*}.wav
    # shellcheck disable=SC2086
    run_wine "$dir/svsound.exe" "$(winpath "$work/in/$in")" "$(winpath "$work/$arch-cli")\\$out" ${words#*:}
    rc=$?
    # Files the Linux build did not make must be missing here too.
    if [ $rc -eq 0 ] && { cmp "$work/linux/$out" "$work/$arch-cli/$out" ||
         { [ ! -e "$work/linux/$out" ] && [ ! -e "$work/$arch-cli/$out" ]; }; }; then
      echo "[ OK ] svsound.exe $out"
      passed=$((passed + 1))
    else
      echo "[FAIL] svsound.exe $out (exit $rc)"
      failed=$((failed + 1))
    fi
  done
  echo "$arch svsound.exe: $passed passed, $failed failed"
  [ $failed -eq 0 ]
  ;;
fingerprint)
  dir=$1 work=$2 arch=$3 native=$4
  mkdir -p "$work"
  "$native" > "$work/fingerprint-linux-$arch.txt" || exit 1
  run_wine "$dir/fingerprint.exe" | tr -d '\r' > "$work/fingerprint-$arch.txt" || exit 1
  if cmp -s "$work/fingerprint-linux-$arch.txt" "$work/fingerprint-$arch.txt"; then
    echo "$arch: $(wc -l < "$work/fingerprint-linux-$arch.txt") values as on Linux"
    exit 0
  fi
  echo "$arch differs from Linux; first differences (Linux < > $arch):"
  diff "$work/fingerprint-linux-$arch.txt" "$work/fingerprint-$arch.txt" | head -40
  echo "differing lines by function:"
  diff "$work/fingerprint-linux-$arch.txt" "$work/fingerprint-$arch.txt" | grep '^<' | sed -E 's/^< *([a-z_0-9]+).*/\1/' | sort | uniq -c
  exit 1
  ;;
*)
  echo "unknown mode $mode" >&2
  exit 2
  ;;
esac
