#!/usr/bin/env bash
# Runs the recorder's tests under Wine, each in a window of an X display of its own (Xvfb), with
# its own HOME and Wine prefix and a wave input device that plays a known sound.
#
#   recorder-run.sh prefix TEMPLATE
#       makes the Wine prefix that every test copies (wineboot is slow)
#   recorder-run.sh run DIR WORK ARCH SCENARIO TEMPLATE CHECK SHOTS
#       recorder_host.exe of DIR with DIR/SVsound.dll plays SCENARIO; the MP3 files it made are
#       checked with CHECK (libmpg123) and ffmpeg; screenshots go to SHOTS
set -u
export WINEDEBUG=-all WINEARCH=win64 LC_ALL=C LANG=C
# No Mono or Gecko installer dialogs: nothing here uses .NET or HTML.
export WINEDLLOVERRIDES="mscoree,mshtml="
WINE_TIMEOUT=${WINE_TIMEOUT:-300}

winpath() { local p; p=$(readlink -f "$1"); echo "Z:${p//\//\\}"; }

# Wine finds a prefix's server by the folder named in its wineserver file, which every copy of
# the template shares, and the prefix folder's device and inode number, which a folder made just
# after another was removed often gets again: while the server of a removed copy (another test's,
# shutting down) lives, wine would talk to it and fail at once. Wait until it is gone.
await_stale_server() {
  WINEPREFIX=$1 timeout -k 5 60 wineserver -w && return 0
  echo "[FAIL] a Wine server of a removed prefix still answers for $1 after 60 s"
  return 1
}
# Stops the server of a prefix and waits for it to leave before the prefix is removed.
stop_server() { WINEPREFIX=$1 wineserver -k >/dev/null 2>&1; WINEPREFIX=$1 timeout -k 5 60 wineserver -w >/dev/null 2>&1; }

mode=$1
shift
case $mode in
prefix)
  template=$1
  # What the set-up's steps print is kept, and shown when one fails.
  log=$template.log
  : > "$log"
  step() {
    local started=$SECONDS status
    "$@" >>"$log" 2>&1
    status=$?
    [ $status -eq 0 ] && return 0
    echo "[FAIL] recorder prefix: '$*' failed (exit $status after $((SECONDS - started)) s); its output:"
    sed 's/^/  /' "$log"
    exit 1
  }
  # A server still running in an old template could write into it while it is removed, and a
  # template left half removed makes wine talk to that server and fail.
  [ -d "$template" ] && stop_server "$template"
  rm -rf "$template"
  [ ! -e "$template" ] || { echo "[FAIL] recorder prefix: the old $template could not be removed"; exit 1; }
  mkdir -p "$template"
  # The set-up needs no display, whatever the caller has.
  unset DISPLAY
  export WINEPREFIX=$template
  step timeout -k 10 300 wineboot -i
  # No window manager runs on the test displays: Wine draws the captions and frames itself.
  step timeout -k 10 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f
  # This Wine does not find the fonts it ships and draws "MS Sans Serif" in a look-alike and the
  # caption buttons as letters: give the prefix its own fonts, so the screenshots show the
  # dialogs as Windows draws them.
  cp /usr/share/wine/fonts/*.fon /usr/share/wine/fonts/*.ttf "$template/drive_c/windows/Fonts/" 2>/dev/null || true
  step timeout -k 10 60 wineserver -w
  echo "prefix ready"
  ;;
run)
  dir=$1 work=$2 arch=$3 scenario=$4 template=$5 check=$6 shots=$7
  for tool in Xvfb import sox ffmpeg "$check"; do
    command -v "$tool" >/dev/null || { echo "[FAIL] $tool is missing (see scripts/install-deps)"; exit 1; }
  done
  t=$work/recorder-$arch-$scenario
  rm -rf "$t"
  mkdir -p "$t/home" "$shots"
  # The prefix is linked, not copied, file by file: Wine replaces its registry files whole when
  # it saves them, and those few are copied so that no test writes into another's.
  cp -al "$template" "$t/prefix"
  for f in "$t"/prefix/*.reg; do cp --remove-destination "$template/$(basename "$f")" "$f"; done
  await_stale_server "$t/prefix" || exit 1
  export HOME=$t/home WINEPREFIX=$t/prefix SVS_SHOT_DIR=$shots
  # The input sound: two sweeps in opposite directions, so that no stretch of it repeats and
  # the channels differ; longer than any take, since Wine records faster than real time.
  sox -n -r 44100 -c 2 -b 16 -e signed -t raw "$t/input.raw" synth 90 sine 300-3000 sine 3000-300 vol 0.5
  if [ "$scenario" != nodevice ]; then
    # The file plugin refuses a read longer than its buffer, which Wine asks for, and then
    # records silence; a route plugin above it reads in pieces that fit.
    cat > "$HOME/.asoundrc" <<ASOUND
pcm.!default {
  type route
  slave.pcm "infile"
  slave.channels 2
  ttable.0.0 1
  ttable.1.1 1
}
pcm.infile {
  type file
  slave.pcm "null"
  file "/dev/null"
  infile "$t/input.raw"
  format "raw"
}
ASOUND
  fi
  # A display of this test's own, so that screenshots show its windows alone.
  exec 3< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null & echo "pid $!")
  read -r _ xvfb_pid <&3
  read -r display <&3
  export DISPLAY=:$display
  cleanup() { stop_server "$WINEPREFIX"; kill "$xvfb_pid" 2>/dev/null; rm -rf "$t/prefix" "$t/input.raw"; }
  trap cleanup EXIT
  timeout -k 10 "$WINE_TIMEOUT" wine "$dir/recorder_host.exe" "$(winpath "$dir/SVsound.dll")" "$(winpath "$t")" \
    "$arch" "$scenario" 2> >(grep -v "^ALSA lib" >&2) | tr -d '\r' | tee "$t/host.log"
  status=${PIPESTATUS[0]}
  failed=0 passed=0
  if [ -s "$t/files.txt" ]; then
    while read -r name kbps channels how; do
      echo "$name.mp3:"
      if "$check" "$t/$name.mp3" "$t/$name.check.wav" "$kbps" "$channels" "$how" </dev/null; then
        passed=$((passed + 1))
      else
        failed=$((failed + 1))
      fi
      errors=$(ffmpeg -nostdin -v error -err_detect crccheck+bitstream+buffer -i "$t/$name.mp3" -f null - 2>&1)
      if [ -z "$errors" ]; then
        echo "[ OK ] ffmpeg decodes $name.mp3 cleanly"
        passed=$((passed + 1))
      else
        echo "[FAIL] ffmpeg reports on $name.mp3: $errors"
        failed=$((failed + 1))
      fi
    done < <(tr -d '\r' < "$t/files.txt")
  fi
  echo "$arch $scenario decoders: $passed passed, $failed failed"
  [ "$status" -eq 0 ] && [ "$failed" -eq 0 ]
  ;;
*)
  echo "unknown mode $mode" >&2
  exit 2
  ;;
esac
